/*
 * Draws a vertical scroll bar bound to a CMScrollTarget and turns mouse input into row and page
 * scrolls on it. Skin binds the list and images, then UpdateThumb maps the list's position to the
 * thumb top. A press records the part hit. Holding an arrow starts a 250 ms delay timer, which
 * then starts a 50 ms repeat timer. Release stops both and acts only if the cursor is still over
 * the pressed part. Hover highlighting is tracked only while nothing is pressed.
 */
#include "ui/CMVScrollbar.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/Skin.h"

CMVScrollbar::CMVScrollbar(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    m_delay.setSingleShot(true);
    m_delay.setInterval(250);
    m_repeat.setInterval(50);
    // The delay only starts the repeat, and the repeat runs until release stops it.
    connect(&m_delay, &QTimer::timeout, this, [this] { m_repeat.start(); });
    connect(&m_repeat, &QTimer::timeout, this, &CMVScrollbar::RepeatTick);
}

void CMVScrollbar::Skin(CMScrollTarget* list, const QString& arrowsPath, const QString& thumbPath,
                        const QString& trackPath) {
    m_list = list;
    m_arrows = Keyed(LoadSkinImage(arrowsPath));
    m_thumb = LoadSkinImage(thumbPath);
    m_track = LoadSkinImage(trackPath);
    UpdateThumb();
}

int CMVScrollbar::ArrowHeight() const {
    // Both arrows take the strip's full height; 16 pixels is used when no strip is loaded.
    return m_arrows.isNull() ? 16 : m_arrows.height();
}

void CMVScrollbar::UpdateThumb() {
    const int a = ArrowHeight();
    // Travel of the thumb top; a 200-pixel bar with 16-pixel arrows gives 200 - 32 - 22 = 146.
    const int span = height() - 2 * a - kThumbHeight;
    int top = a;
    if (m_list && m_list->ScrollLimit() > 0 && span > 0)
        top = a + int(qint64(span) * m_list->ScrollPos() / m_list->ScrollLimit());
    if (top != m_thumbTop) {
        m_thumbTop = top;
        update();
    }
}

CMVScrollbar::Part CMVScrollbar::PartAt(const QPoint& pos) const {
    const int a = ArrowHeight();
    // Arrow zones are tested first, so they win over the thumb and the track.
    if (pos.y() < a) return UpArrow;
    if (pos.y() >= height() - a) return DownArrow;
    if (pos.y() >= m_thumbTop && pos.y() < m_thumbTop + kThumbHeight) return Thumb;
    return Track;
}

void CMVScrollbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int a = ArrowHeight();
    const QRect track(0, a, width(), height() - 2 * a);
    if (!m_track.isNull())
        p.drawImage(track, m_track);
    else
        p.fillRect(track, QColor(42, 44, 57));
    if (!m_thumb.isNull()) {
        // Caps of a quarter of the image at both ends, the middle stretched.
        const int cap = m_thumb.height() / 4;
        const QRect t(0, m_thumbTop, width(), kThumbHeight);
        p.drawImage(QRect(t.left(), t.top(), t.width(), cap), m_thumb,
                    QRect(0, 0, m_thumb.width(), cap));
        p.drawImage(QRect(t.left(), t.top() + cap, t.width(), t.height() - 2 * cap), m_thumb,
                    QRect(0, cap, m_thumb.width(), m_thumb.height() - 2 * cap));
        p.drawImage(QRect(t.left(), t.bottom() + 1 - cap, t.width(), cap), m_thumb,
                    QRect(0, m_thumb.height() - cap, m_thumb.width(), cap));
    }
    if (!m_arrows.isNull()) {
        // Pressed outranks hot; the result indexes the six-frame arrow strip.
        const int up = m_pressed == UpArrow ? UpPressed : (m_hot == UpArrow ? UpHot : UpNormal);
        const int down =
            m_pressed == DownArrow ? DownPressed : (m_hot == DownArrow ? DownHot : DownNormal);
        p.drawImage(QRect(0, 0, width(), a), m_arrows, FrameRect(m_arrows, 6, up));
        p.drawImage(QRect(0, height() - a, width(), a), m_arrows, FrameRect(m_arrows, 6, down));
    }
}

void CMVScrollbar::RepeatTick() {
    if (!m_list) return;
    // Scrolling stops at either end rather than asking the list to go past 0 or its limit.
    if (m_pressed == UpArrow && m_list->ScrollPos() > 0)
        m_list->ScrollLines(-1);
    else if (m_pressed == DownArrow && m_list->ScrollPos() < m_list->ScrollLimit())
        m_list->ScrollLines(1);
    UpdateThumb();
}

void CMVScrollbar::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    m_pressed = PartAt(e->position().toPoint());
    m_dragged = false;
    // Only arrows auto-repeat; the first single step comes from the release, not the press.
    if (m_pressed == UpArrow || m_pressed == DownArrow) m_delay.start();
    // Records where the drag began so that later moves are measured from it.
    if (m_pressed == Thumb && m_list) {
        m_dragStartPos = m_list->ScrollPos();
        m_dragStartThumb = m_thumbTop;
        m_dragStartY = e->position().toPoint().y();
    }
    update();
}

void CMVScrollbar::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    // With nothing pressed, movement only updates which part is hot.
    if (m_pressed == None) {
        const Part hot = PartAt(pos);
        if (hot != m_hot) {
            m_hot = hot;
            update();
        }
        return;
    }
    if (m_pressed != Thumb || !m_list) return;
    m_dragged = true;
    const int a = ArrowHeight();
    const int span = height() - 2 * a - kThumbHeight;
    if (span <= 0 || m_list->ScrollLimit() <= 0) return;
    // The thumb follows the cursor inside the track; the list follows the thumb in rows.
    const int thumb = std::clamp(m_dragStartThumb + pos.y() - m_dragStartY, a, a + span);
    // Rounds to the nearest row: 73 pixels down a 146-pixel span with limit 10 gives (730 + 73) /
    // 146 = 5.
    const int target = int((qint64(thumb - a) * m_list->ScrollLimit() + span / 2) / span);
    if (target != m_list->ScrollPos()) m_list->ScrollLines(target - m_list->ScrollPos());
    // The thumb stays at the cursor's place rather than the row's, until UpdateThumb on release
    // snaps it back.
    m_thumbTop = thumb;
    update();
}

void CMVScrollbar::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    m_repeat.stop();
    m_delay.stop();
    const Part pressed = m_pressed;
    // Cleared before acting, so painting and later moves see no press.
    m_pressed = None;
    const QPoint pos = e->position().toPoint();
    if (m_list) {
        const Part at = PartAt(pos);
        // A click scrolls one row only if it is released over the same arrow. A track press pages
        // down when released below the thumb top, otherwise up.
        if (pressed == UpArrow && at == UpArrow && m_list->ScrollPos() > 0)
            m_list->ScrollLines(-1);
        else if (pressed == DownArrow && at == DownArrow &&
                 m_list->ScrollPos() < m_list->ScrollLimit())
            m_list->ScrollLines(1);
        else if (pressed == Track && at == Track && !m_dragged)
            m_list->ScrollPages(pos.y() > m_thumbTop ? 1 : -1);
    }
    UpdateThumb();
    update();
}

void CMVScrollbar::leaveEvent(QEvent*) {
    // Clears hover so no arrow stays highlighted once the cursor is gone.
    m_hot = None;
    update();
}
