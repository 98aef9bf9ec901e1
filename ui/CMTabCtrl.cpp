/*
 * Draws a tab bar with its own skin. It paints a pen frame and fill behind the whole bar. Each tab
 * is then drawn as a three-slice frame from a two-frame strip (frame 1 for the selected tab, frame
 * 0 for the rest), with its text centred in that tab's colour. Skin swaps the strip and colours
 * and repaints.
 */
#include "ui/CMTabCtrl.h"

#include <QFontMetrics>
#include <QPainter>

CMTabCtrl::CMTabCtrl(QWidget* parent) : QTabBar(parent) {
    setDrawBase(false);
    setExpanding(false);
    setFont(m_font.ToQFont());
}

void CMTabCtrl::Skin(const QString& imagePath, COLORREF pen, COLORREF fill, bool transparent) {
    m_image = LoadSkinImage(imagePath);
    if (transparent) m_image = Keyed(m_image);
    m_transparent = transparent;
    m_pen = pen;
    m_fill = fill;
    update();
}

QSize CMTabCtrl::tabSizeHint(int index) const {
    const QFontMetrics fm(m_font.ToQFont());
    // Each tab gets 36 pixels of room around its text in the control's font, and is never shorter
    // than 22 pixels.
    return QSize(fm.horizontalAdvance(tabText(index)) + 36, std::max(height(), 22));
}

void CMTabCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(ColorOf(m_pen), 1));
    p.setBrush(ColorOf(m_fill));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setFont(m_font.ToQFont());
    for (int i = 0; i < count(); ++i) {
        const QRect r = tabRect(i);
        const bool selected = i == currentIndex();
        if (!m_image.isNull())
            DrawThreeSlice(p, r, m_image.copy(FrameRect(m_image, 2, selected ? 1 : 0)));
        p.setPen(ColorOf(selected ? selectedText : otherText));
        DrawFormattedText(p, r, tabText(i), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
}
