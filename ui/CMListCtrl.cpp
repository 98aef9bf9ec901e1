/*
 * A scrolling list of fixed 40-pixel rows whose content, cell buttons and sort order come from a
 * CMListRows object it does not own. It also owns a CMHeaderCtrl along the top and a CMVScrollbar
 * on the right, and places both on resize. Row r sits at kHeaderHeight + (r - m_top) * kRowHeight,
 * and column x comes from the header's ColumnLeft, so header and rows share one column geometry.
 * Hover, press and release hit-test the delegate's buttons: a press and release on the same button
 * emits ListCellClicked, while a press on a row outside any button selects it and emits
 * ListRowSelected. After rows change in number or order, Reset must run so that scroll, selection
 * and hover match the new rows.
 */
#include "ui/CMListCtrl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include "ui/CMProgress.h"
#include "ui/CMemDC.h"
#include "ui/strings/StringTable.h"

CMListCtrl::CMListCtrl(QWidget* parent)
    : QWidget(parent), m_header(new CMHeaderCtrl(this)), m_scrollbar(new CMVScrollbar(this)) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Sort calls the header's SetSort, which does not emit SortChanged, so a header click does not
    // loop back here.
    connect(m_header, &CMHeaderCtrl::SortChanged, this, [this](int c, bool asc) { Sort(c, asc); });
}

void CMListCtrl::SkinFromSkinFolder() {
    Skin(QStringLiteral("skin\\arrows.bmp"), QStringLiteral("skin\\scrollThumb.bmp"),
         QStringLiteral("skin\\scroll.bmp"), QStringLiteral("skin\\header.bmp"),
         QStringLiteral("skin\\upDown.bmp"), QStringLiteral("skin\\progress.bmp"),
         QStringLiteral("skin\\button.bmp"), QStringLiteral("skin\\button_bbk.bmp"),
         QStringLiteral("skin\\trash.bmp"));
}

void CMListCtrl::Skin(const QString& arrows, const QString& thumb, const QString& track,
                      const QString& header, const QString& sortArrows, const QString& progress,
                      const QString& button, const QString& buttonDark, const QString& trash) {
    m_scrollbar->Skin(this, arrows, thumb, track);
    m_header->Skin(header, sortArrows);
    m_progress = Keyed(LoadSkinImage(progress));
    m_button = Keyed(LoadSkinImage(button));
    m_buttonDark = Keyed(LoadSkinImage(buttonDark));
    m_trash = Keyed(LoadSkinImage(trash));
    // Clears the widget's own tooltip. The transfer-button tip is shown and hidden by SetHot
    // through QToolTip directly.
    setToolTip(QString());
    update();
}

void CMListCtrl::SetRows(CMListRows* rows) {
    m_rows = rows;
    // A null pointer is allowed and counts as zero rows.
    Reset();
}

void CMListCtrl::SetColumns(const QList<CMHeaderCtrl::Column>& columns) {
    m_header->SetColumns(columns);
    update();
}

int CMListCtrl::RowCount() const {
    return m_rows ? m_rows->RowCount() : 0;
}

void CMListCtrl::Reset() {
    // Example: 10 rows with 4 visible give a limit of 6, so a top of 8 becomes 6.
    m_top = std::clamp(m_top, 0, ScrollLimit());
    // A selection past the new last row is dropped.
    if (m_selected >= RowCount()) m_selected = -1;
    // Row indices may now name different rows, so a stale hot cell would highlight the wrong
    // button.
    m_hot = {};
    m_scrollbar->UpdateThumb();
    update();
}

void CMListCtrl::Sort(int column, bool ascending) {
    m_sortColumn = column;
    m_ascending = ascending;
    m_header->SetSort(column, ascending);
    // With no rows object, the sort state and header arrow still change.
    if (m_rows) m_rows->SortRows(column, ascending);
    update();
}

QRect CMListCtrl::RowsArea() const {
    // The rows lie below the header and left of the scroll bar. The scroll bar's column on the
    // right is not part of this rectangle.
    return QRect(0, kHeaderHeight, width() - kScrollbarWidth, height() - kHeaderHeight);
}

int CMListCtrl::VisibleRows() const {
    // Example: a height of 200 gives (200 - 22) / 40 = 4 rows. A widget shorter than one row still
    // counts 1, so paging always moves.
    return std::max(1, RowsArea().height() / kRowHeight);
}

int CMListCtrl::ScrollLimit() const {
    // The highest top row that still leaves the last page full; 10 rows with 4 visible give 6.
    return std::max(0, RowCount() - VisibleRows());
}

void CMListCtrl::ScrollLines(int lines) {
    // When the clamp leaves the top unchanged, the early return skips the thumb update and the
    // repaint.
    const int top = std::clamp(m_top + lines, 0, ScrollLimit());
    if (top == m_top) return;
    m_top = top;
    // The rows have moved under the cursor, so the old hot cell no longer matches.
    m_hot = {};
    m_scrollbar->UpdateThumb();
    update();
}

void CMListCtrl::ScrollPages(int pages) {
    ScrollLines(pages * VisibleRows());
}

void CMListCtrl::EnsureVisible(int row) {
    if (row < 0) return;
    // A row above the view scrolls to the top, and a row below scrolls to the bottom. With m_top
    // 0, 4 visible and row 6, ScrollLines(6 - 3) gives top 3, showing rows 3 to 6.
    if (row < m_top)
        ScrollLines(row - m_top);
    else if (row >= m_top + VisibleRows())
        ScrollLines(row - (m_top + VisibleRows() - 1));
}

QRect CMListCtrl::CellRect(int row, int column) const {
    const auto& cols = m_header->Columns();
    if (column < 0 || column >= cols.size()) return {};
    // Rows above m_top get y above the rows area, so the rectangle may lie off view. A bad column
    // gives an empty rectangle.
    return QRect(m_header->ColumnLeft(column), kHeaderHeight + (row - m_top) * kRowHeight,
                 cols[column].width, kRowHeight);
}

int CMListCtrl::RowAt(const QPoint& pos) const {
    if (!RowsArea().contains(pos)) return -1;
    // Example: y = 100 with m_top 3 gives 3 + 78 / 40 = row 4.
    const int row = m_top + (pos.y() - kHeaderHeight) / kRowHeight;
    return row < RowCount() ? row : -1;
}

int CMListCtrl::ColumnAt(const QPoint& pos) const {
    return m_header->ColumnAt(pos.x());
}

CMListCtrl::HotCell CMListCtrl::HitTest(const QPoint& pos) const {
    const int row = RowAt(pos), column = ColumnAt(pos);
    if (row < 0 || column < 0 || !m_rows) return {};
    // Only points on a delegate-reported button count. Plain cell area gives an empty HotCell.
    const int button = m_rows->HitButton(row, column, CellRect(row, column), pos);
    if (button < 0) return {};
    return {row, column, button};
}

void CMListCtrl::SetHot(const HotCell& hot) {
    // The comparison covers row, column and button, so moving between two buttons of one cell
    // still counts as a change.
    if (hot == m_hot) return;
    const HotCell old = m_hot;
    m_hot = hot;
    if (hot.row >= 0)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    // Only the old and new cells are repainted, not the whole list.
    if (old.row >= 0) update(CellRect(old.row, old.column));
    if (hot.row >= 0) update(CellRect(hot.row, hot.column));
    // The tip shows at the cell's bottom-left in screen coordinates while on the transfer button,
    // and is hidden once the hot button was that one and is no longer.
    if (hot.button == CellButtonTransfer)
        QToolTip::showText(mapToGlobal(CellRect(hot.row, hot.column).bottomLeft()), UiString(220),
                           this);
    else if (old.button == CellButtonTransfer)
        QToolTip::hideText();
}

void CMListCtrl::SelectRow(int row) {
    // A row at or past the end becomes -1; a negative row is kept, and EnsureVisible ignores it.
    m_selected = row < RowCount() ? row : -1;
    EnsureVisible(m_selected);
    update();
    emit ListRowSelected(quintptr(qintptr(row)), 0);
}

void CMListCtrl::MoveSelection(int row) {
    // An empty list ignores navigation keys entirely.
    if (RowCount() == 0) return;
    // The clamp keeps Up on row 0 and Down on the last row.
    row = std::clamp(row, 0, RowCount() - 1);
    m_selected = row;
    EnsureVisible(row);
    m_scrollbar->UpdateThumb();
    update();
    emit ListRowSelected(quintptr(row), 0);
}

void CMListCtrl::mouseMoveEvent(QMouseEvent* e) {
    SetHot(HitTest(e->position().toPoint()));
}

void CMListCtrl::leaveEvent(QEvent*) {
    SetHot({});
}

void CMListCtrl::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = e->position().toPoint();
    const HotCell hit = HitTest(pos);
    SetHot(hit);
    // A press on a button only arms the click and does not change the selection.
    if (hit.row >= 0) {
        m_pressed = true;
        m_pressedCell = hit;
        update(CellRect(hit.row, hit.column));
        return;
    }
    const int row = RowAt(pos);
    // A press on a row outside any button selects it directly. Unlike SelectRow, it does not
    // scroll.
    if (row >= 0) {
        m_selected = row;
        update();
        emit ListRowSelected(quintptr(row), 0);
    }
}

void CMListCtrl::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const bool wasPressed = m_pressed;
    m_pressed = false;
    const HotCell hit = HitTest(e->position().toPoint());
    SetHot(hit);
    // The pressed cell is repainted even when the release lands elsewhere, so its pressed look
    // goes away.
    if (m_pressedCell.row >= 0) update(CellRect(m_pressedCell.row, m_pressedCell.column));
    // The press and release must hit the same row, column and button, or no click is reported.
    if (wasPressed && hit.row >= 0 && hit == m_pressedCell) {
        // Row in the low 16 bits and column in the high 16: row 3, column 4 gives 0x00040003.
        // Indices above 65535 lose their high bits.
        const quintptr wParam = (quintptr(hit.column & 0xFFFF) << 16) | quintptr(hit.row & 0xFFFF);
        emit ListCellClicked(wParam, hit.button);
    }
    m_pressedCell = {};
}

void CMListCtrl::wheelEvent(QWheelEvent* e) {
    // delta * row height / -120 pixels, in whole rows.
    const int pixels = e->angleDelta().y() * kRowHeight / -120;
    // One notch of +120 gives 120 * 40 / -120 = -40 pixels, one row up. A partial delta of 60
    // gives -20 pixels, which truncates to 0 rows.
    ScrollLines(pixels / kRowHeight);
    e->accept();
}

void CMListCtrl::keyPressEvent(QKeyEvent* e) {
    // With no selection, Up and Down go to row 0, and the page keys count from row 0.
    const int sel = m_selected < 0 ? 0 : m_selected;
    switch (e->key()) {
        case Qt::Key_Up:
            MoveSelection(m_selected < 0 ? 0 : sel - 1);
            break;
        case Qt::Key_Down:
            MoveSelection(m_selected < 0 ? 0 : sel + 1);
            break;
        case Qt::Key_PageUp:
            // A page step is one less than the visible rows, so one row stays in view; 4 visible
            // rows give 3. A step is never below 1.
            MoveSelection(sel - (VisibleRows() - 1 > 0 ? VisibleRows() - 1 : 1));
            break;
        case Qt::Key_PageDown:
            MoveSelection(sel + (VisibleRows() - 1 > 0 ? VisibleRows() - 1 : 1));
            break;
        case Qt::Key_Home:
            MoveSelection(0);
            break;
        case Qt::Key_End:
            MoveSelection(RowCount() - 1);
            break;
        case Qt::Key_Left:
        // Left and Right are consumed with no action rather than passed on.
        case Qt::Key_Right:
            break;
        default:
            QWidget::keyPressEvent(e);
            return;
    }
    e->accept();
}

void CMListCtrl::resizeEvent(QResizeEvent*) {
    // The header stops at the scroll bar, and the scroll bar runs the full height beside the
    // header.
    m_header->setGeometry(0, 0, width() - kScrollbarWidth, kHeaderHeight);
    m_scrollbar->setGeometry(width() - kScrollbarWidth, 0, kScrollbarWidth, height());
    // Growing the window lowers the scroll limit, so the top row is clamped again.
    m_top = std::clamp(m_top, 0, ScrollLimit());
    m_scrollbar->UpdateThumb();
}

// The inner width excludes the 1-pixel caps, and any percent from 1 to 99 fills at least 4 pixels.
// Examples: w = 102, 37% gives 37; 1% gives 4; and w = 5, 50% gives min(3, 4) = 3.
int CMListCtrl::ProgressFill(int w, int percent) {
    const int inner = std::max(0, w - 2);
    if (percent <= 0) return 0;
    if (percent >= 100) return inner;
    return std::min(inner, std::max(4, percent * inner / 100));
}

void CMListCtrl::DrawProgressCell(QPainter& p, const QRect& r, int percent,
                                  bool downloadingNow) const {
    const int h = 15;
    const int fill = ProgressFill(r.width(), percent);
    const int x = r.left(), y = r.top();
    // The fill frame is 4 at 100% or more, 2 while downloading now and 3 otherwise.
    CMProgress::DrawStrip(p, m_progress, r, fill, percent >= 100 ? 4 : (downloadingNow ? 2 : 3));
    QFont f = m_rowFont.ToQFont();
    p.setFont(f);
    p.setPen(Qt::white);
    // The text is centred over the 15-pixel strip, not the whole cell; a negative percent shows as
    // 0%.
    DrawFormattedText(p, QRect(x, y, r.width(), h), QString::asprintf("%d%%", std::max(0, percent)),
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void CMListCtrl::DrawCellButton(QPainter& p, const QRect& r, const QString& text, bool selectedRow,
                                bool enabled, bool hot, bool pressed) const {
    const QImage& strip = selectedRow ? m_buttonDark : m_button;
    // Disabled (frame 3) overrides pressed (2), which overrides hot (1).
    const int frame = !enabled ? 3 : (pressed ? 2 : (hot ? 1 : 0));
    if (!strip.isNull()) DrawThreeSlice(p, r, strip.copy(FrameRect(strip, 4, frame)));
    CMLogFont f = m_rowFont;
    f.weight = 700;
    p.setFont(f.ToQFont());
    p.setPen(enabled ? QColor(Qt::white) : QColor(200, 200, 200));
    DrawFormattedText(p, r, text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void CMListCtrl::DrawDeleteIcon(QPainter& p, const QRect& r, int frame) const {
    if (m_trash.isNull()) return;
    // Frame of the three-frame strip, centred in r.
    const QRect src = FrameRect(m_trash, 3, frame);
    p.drawImage(
        QPoint(r.left() + (r.width() - src.width()) / 2, r.top() + (r.height() - src.height()) / 2),
        m_trash, src);
}

void CMListCtrl::paintEvent(QPaintEvent*) {
    QPainter screen(this);
    const QRect area = RowsArea();
    // Only the rows area is drawn here; the header and scroll bar are child widgets.
    CMemDC mem(screen, area);
    QPainter& p = mem.Painter();
    p.setClipRect(area);
    const auto& cols = m_header->Columns();
    const int n = RowCount();
    int y = area.top();
    int row = m_top;
    // QRect::bottom() is top + height - 1, hence the + 1. Rows are drawn until the area is full or
    // the rows run out.
    for (; row < n && y < area.bottom() + 1; ++row, y += kRowHeight) {
        const bool selected = row == m_selected;
        const QRect rowRect(area.left(), y, area.width(), kRowHeight);
        // The stripe follows the row index, not the screen position, so stripes scroll with their
        // rows.
        p.fillRect(rowRect, selected ? ColorOf(9136486)
                                     : (row % 2 == 0 ? QColor(Qt::white) : ColorOf(15658734)));
        for (int c = 0; c < cols.size(); ++c) {
            const QRect cell = CellRect(row, c);
            // Font and pen are reset for every cell because the delegate may change them.
            p.setFont(m_rowFont.ToQFont());
            p.setPen(selected ? Qt::white : Qt::black);
            const bool hotHere = m_hot.row == row && m_hot.column == c;
            // The hot button is passed only to its own cell. The pressed look needs the held cell
            // to be the hot one, so dragging off the button shows it unpressed.
            if (m_rows)
                m_rows->DrawCell(*this, p, row, c, cell, selected, hotHere ? m_hot.button : -1,
                                 hotHere && m_pressed && m_pressedCell == m_hot);
        }
    }
    // Below the last row, stripes continue the alternation.
    for (; y < area.bottom() + 1; ++row, y += kRowHeight)
        p.fillRect(QRect(area.left(), y, area.width(), kRowHeight),
                   row % 2 == 0 ? QColor(Qt::white) : ColorOf(15658734));
    // Draws a line on the left edge and one on the last pixel of each column, from the header
    // widths.
    p.setPen(ColorOf(14277081));
    p.drawLine(area.left(), area.top(), area.left(), area.bottom());
    int x = 0;
    for (const auto& c : cols) {
        x += c.width;
        p.drawLine(x - 1, area.top(), x - 1, area.bottom());
    }
}
