/*
 * Draws a header row of columns laid side by side from x = 0, each cell taken from a four-frame
 * column strip by its hover or press state, with a sort arrow from a two-frame strip on the sort
 * column. ColumnLeft, ColumnAt and paintEvent all sum the column widths left to right, so they
 * agree on where each column lies. Mouse moves track the hot column and a left press records the
 * pressed one. A left release on that same column, if it is 1 to 5, toggles or sets the sort and
 * emits SortChanged. The setters only store state and request a repaint.
 */
#include "ui/CMHeaderCtrl.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/CMemDC.h"

CMHeaderCtrl::CMHeaderCtrl(QWidget* parent) : QWidget(parent) {
    // Without mouse tracking, mouseMoveEvent would fire only while a button is held, and the hot
    // column would not follow the cursor.
    setMouseTracking(true);
}

void CMHeaderCtrl::Skin(const QString& columnImagePath, const QString& arrowsImagePath) {
    m_columnsImage = LoadSkinImage(columnImagePath);
    m_arrows = Keyed(LoadSkinImage(arrowsImagePath));
    update();
}

void CMHeaderCtrl::SetColumns(const QList<Column>& columns) {
    m_columns = columns;
    update();
}

void CMHeaderCtrl::SetCaption(int column, const QString& caption) {
    // An out-of-range index is ignored silently.
    if (column < 0 || column >= m_columns.size()) return;
    m_columns[column].caption = caption;
    update();
}

int CMHeaderCtrl::ColumnLeft(int column) const {
    int x = 0;
    // A column past the end gives the sum of all widths. With widths 100, 80 and 60, ColumnLeft(2)
    // is 180.
    for (int i = 0; i < column && i < m_columns.size(); ++i) x += m_columns[i].width;
    return x;
}

int CMHeaderCtrl::ColumnAt(int x) const {
    int left = 0;
    for (int i = 0; i < m_columns.size(); ++i) {
        // Each column is a half-open interval, so with widths 100 and 80, x = 100 falls in column
        // 1. A negative x or one past the last column gives -1.
        if (x >= left && x < left + m_columns[i].width) return i;
        left += m_columns[i].width;
    }
    return -1;
}

void CMHeaderCtrl::SetSort(int column, bool ascending) {
    // No range check and no SortChanged signal; only a click emits one.
    m_sortColumn = column;
    m_ascending = ascending;
    update();
}

int CMHeaderCtrl::ColumnFrame(int column) const {
    // Pressed wins over hot. Frames are 3 pressed, 2 hot, 0 for an idle first column and 1 for
    // every other idle column.
    if (column == m_pressed) return 3;
    if (column == m_hot) return 2;
    return column == 0 ? 0 : 1;
}

// Keeps the left half of the frame at its own width and stretches the right half over the rest.
// With a 40-pixel frame and a 100-pixel cell, source columns 0 to 19 fill pixels 0 to 19, and
// source 20 to 39 are stretched over the other 80. With a 12-pixel cell, only source columns 0 to
// 11 are drawn.
void CMHeaderCtrl::DrawHalves(QPainter& p, const QRect& dst, const QImage& frame) {
    if (frame.isNull() || dst.width() <= 0) return;
    const int half = frame.width() / 2;
    const int left = std::min(half, dst.width());
    p.drawImage(QRect(dst.left(), dst.top(), left, dst.height()), frame,
                QRect(0, 0, left, frame.height()));
    if (dst.width() > half)
        p.drawImage(QRect(dst.left() + half, dst.top(), dst.width() - half, dst.height()), frame,
                    QRect(half, 0, frame.width() - half, frame.height()));
}

void CMHeaderCtrl::paintEvent(QPaintEvent*) {
    QPainter screen(this);
    // All drawing goes through the painter of mem, not straight to screen.
    CMemDC mem(screen, rect());
    QPainter& p = mem.Painter();
    p.fillRect(rect(), ColorOf(7755084));
    p.setFont(m_font.ToQFont());
    p.setPen(Qt::white);
    int x = 0;
    for (int i = 0; i < m_columns.size(); ++i) {
        const QRect cell(x, 0, m_columns[i].width, height());
        if (!m_columnsImage.isNull())
            DrawHalves(p, cell, m_columnsImage.copy(FrameRect(m_columnsImage, 4, ColumnFrame(i))));
        QRect textRect = cell.adjusted(2, 2, -2, -2);
        if (i == m_sortColumn && !m_arrows.isNull()) {
            const QRect a = FrameRect(m_arrows, 2, m_ascending ? 1 : 0);
            // Right-aligns the arrow 2 pixels inside the cell and centres it vertically. For a
            // cell ending at right() = 199 and a 9-pixel arrow, x = 200 - 2 - 9 = 189. The text
            // rectangle then loses 16 pixels so the caption does not run under the arrow.
            p.drawImage(QPoint(cell.right() + 1 - 2 - a.width(), (height() - a.height()) / 2),
                        m_arrows, a);
            textRect.setRight(textRect.right() - 16);
        }
        p.setPen(Qt::white);
        DrawFormattedText(p, textRect, m_columns[i].caption,
                          DT_CENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS | DT_VCENTER);
        x += m_columns[i].width;
    }
    // Space right of the last column is filled from the first third of frame 0.
    if (x < width() && !m_columnsImage.isNull()) {
        const QRect first = FrameRect(m_columnsImage, 4, 0);
        const QImage third =
            m_columnsImage.copy(first.left(), 0, first.width() / 3, first.height());
        DrawHalves(p, QRect(x, 0, width() - x, height()), third);
    }
}

void CMHeaderCtrl::mouseMoveEvent(QMouseEvent* e) {
    const int c = ColumnAt(e->position().toPoint().x());
    if (c != m_hot) {
        m_hot = c;
        update();
    }
}

void CMHeaderCtrl::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    m_pressed = ColumnAt(e->position().toPoint().x());
    update();
}

void CMHeaderCtrl::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const int pressed = m_pressed;
    // Cleared before the hit test, so the pressed frame goes away even when the release lands off
    // the column.
    m_pressed = -1;
    update();
    const int c = ColumnAt(e->position().toPoint().x());
    // A sort needs the press and the release on the same column. Column 0, columns above 5 and
    // releases outside every column (-1) never sort.
    if (c != pressed || c < 1 || c > 5) return;
    // Clicking the current sort column flips its direction; a new column always starts ascending.
    if (c == m_sortColumn)
        m_ascending = !m_ascending;
    else {
        m_sortColumn = c;
        m_ascending = true;
    }
    emit SortChanged(m_sortColumn, m_ascending);
}

void CMHeaderCtrl::leaveEvent(QEvent*) {
    // Without this, the last column under the cursor would stay highlighted after the mouse
    // leaves.
    m_hot = -1;
    update();
}
