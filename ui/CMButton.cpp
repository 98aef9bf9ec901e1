/*
 * Tracks hover and pressed flags from enter, leave, move, press and release events, and combines
 * them with the enabled state into one of four states. paintEvent cuts that state's frame from the
 * keyed strip, drawing it three-slice stretched or at the origin, then centres the text in the
 * state colour with a dotted focus rectangle. Skin must run before any image appears; until then
 * the button draws text only, in colour 0.
 */
#include "ui/CMButton.h"

#include <QMouseEvent>
#include <QPainter>

// Mouse tracking delivers moves without a held button, which hover tracking needs. StrongFocus
// allows focus by tab or click, which draws the focus rectangle.
CMButton::CMButton(QWidget* parent) : QAbstractButton(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

CMButton::CMButton(const QString& text, const QRect& rect, QWidget* parent) : CMButton(parent) {
    setText(text);
    setGeometry(rect);
}

// The font is reset to Verdana bold on every call.
void CMButton::Skin(bool threeSlice, const QString& imagePath, COLORREF normal, COLORREF hover,
                    COLORREF pressed) {
    m_threeSlice = threeSlice;
    m_image = Keyed(LoadSkinImage(imagePath));
    m_normal = normal;
    m_hoverColour = hover;
    m_pressedColour = pressed;
    m_font = CMLogFont{-9, 700, false, 5, QStringLiteral("Verdana")};
    update();
}

// Priority is disabled over pressed over hover. A hovered button that is pressed is Pressed, and a
// disabled one is Disabled whatever its flags.
CMButton::State CMButton::CurrentState() const {
    if (!isEnabled()) return Disabled;
    if (m_pressed) return Pressed;
    if (m_hover) return HoverState;
    return Normal;
}

// Disabled has no colour of its own and uses the normal colour.
COLORREF CMButton::StateColour() const {
    switch (CurrentState()) {
        case Pressed:
            return m_pressedColour;
        case HoverState:
            return m_hoverColour;
        default:
            return m_normal;
    }
}

void CMButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_image.isNull()) {
        const QImage frame = m_image.copy(FrameRect(m_image, 4, CurrentState()));
        if (m_threeSlice)
            DrawThreeSlice(p, rect(), frame);
        else
            p.drawImage(QPoint(0, 0), frame);
    }
    if (!text().isEmpty()) {
        p.setFont(m_font.ToQFont());
        p.setPen(ColorOf(StateColour()));
        DrawFormattedText(p, rect(), text(),
                          DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_WORD_ELLIPSIS);
        // The focus rectangle is drawn only when there is text.
        if (hasFocus()) {
            QPen pen(ColorOf(StateColour()), 1, Qt::DotLine);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // On a 64×20 button this spans (2,2)–(61,17) with a 1-px dotted pen.
            p.drawRect(rect().adjusted(2, 2, -3, -3));
        }
    }
}

void CMButton::enterEvent(QEnterEvent*) {
    if (!m_hover) {
        m_hover = true;
        update();
    }
}

// Moving out while held clears hover but not pressed. Only leaveEvent or a left release clears
// pressed.
void CMButton::mouseMoveEvent(QMouseEvent* e) {
    const bool inside = rect().contains(e->position().toPoint());
    if (inside != m_hover) {
        m_hover = inside;
        update();
    }
    QAbstractButton::mouseMoveEvent(e);
}

// Both flags are cleared so the button cannot stay pressed after the mouse leaves.
void CMButton::leaveEvent(QEvent*) {
    m_hover = false;
    m_pressed = false;
    update();
}

void CMButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    QAbstractButton::mousePressEvent(e);
}

void CMButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        m_pressed = false;
        update();
    }
    QAbstractButton::mouseReleaseEvent(e);
}

// Repaints on enable changes so the disabled frame appears or disappears.
void CMButton::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(e);
}
