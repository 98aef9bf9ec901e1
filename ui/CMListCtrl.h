#pragma once
// The skinned report list: 40-pixel rows drawn by a row delegate, its own header and
// scroll bar, progress cells and cell buttons that report to the parent.
#include <QImage>
#include <QList>
#include <QWidget>

#include "ui/CMHeaderCtrl.h"
#include "ui/CMVScrollbar.h"
#include "ui/Skin.h"

class CMListCtrl;

// Message values the list reports with (kept for the pages that dispatch on them).
constexpr int WM_LIST_CELL_CLICKED = 2026;
constexpr int WM_LIST_ROW_SELECTED = 2027;

// Cell button codes.
enum CellButton { CellButtonMain = 0, CellButtonDelete = 1, CellButtonTransfer = 2 };

// What a page supplies for its rows: their number, how a cell is drawn, where its
// buttons are, and the order of a sort.
class CMListRows {
public:
    virtual ~CMListRows() = default;
    virtual int RowCount() const = 0;
    // Draws a cell's content over the row background. `hotButton` is the cell button
    // under the mouse in this cell (-1 none); `pressed` while the button is held.
    virtual void DrawCell(CMListCtrl& list, QPainter& p, int row, int column, const QRect& cell,
                          bool selected, int hotButton, bool pressed) = 0;
    // The cell button (a CellButton code) at `pos` inside the cell, or -1.
    virtual int HitButton(int row, int column, const QRect& cell, const QPoint& pos) const = 0;
    // Puts the rows in the order of a column, ascending or descending.
    virtual void SortRows(int column, bool ascending) {}
};

class CMListCtrl : public QWidget, public CMScrollTarget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 40;
    static constexpr int kHeaderHeight = 22;
    static constexpr int kScrollbarWidth = 16;

    explicit CMListCtrl(QWidget* parent = nullptr);

    void Skin(const QString& arrows, const QString& thumb, const QString& track,
              const QString& header, const QString& sortArrows, const QString& progress,
              const QString& button, const QString& buttonDark, const QString& trash);
    // The skin of the program's film list: the images of the skin folder.
    void SkinFromSkinFolder();
    void SetRows(CMListRows* rows);  // not owned
    void SetColumns(const QList<CMHeaderCtrl::Column>& columns);
    // Rows changed in number or content.
    void Reset();

    void Sort(int column, bool ascending);
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_ascending; }

    // Selects a row by program (reported like a click); -1 clears the selection.
    void SelectRow(int row);
    int SelectedRow() const { return m_selected; }
    void EnsureVisible(int row);

    // The cell rectangle of a row and column, in list coordinates.
    QRect CellRect(int row, int column) const;
    int RowAt(const QPoint& pos) const;
    int ColumnAt(const QPoint& pos) const;

    struct HotCell {
        int row = -1, column = -1, button = -1;
        bool operator==(const HotCell&) const = default;
    };
    HotCell Hot() const { return m_hot; }
    bool PressedFlag() const { return m_pressed; }

    CMHeaderCtrl* Header() const { return m_header; }
    CMVScrollbar* Scrollbar() const { return m_scrollbar; }

    // Drawing helpers for the row delegate.
    // A progress bar of the 6-frame strip, 15 pixels high at the top of `r`.
    void DrawProgressCell(QPainter& p, const QRect& r, int percent, bool downloadingNow) const;
    // A three-slice cell button ("button.bmp", or the dark variant on the selected row).
    void DrawCellButton(QPainter& p, const QRect& r, const QString& text, bool selectedRow,
                        bool enabled, bool hot, bool pressed) const;
    // Frame 0 normal, 1 selected row, 2 under the mouse.
    void DrawDeleteIcon(QPainter& p, const QRect& r, int frame) const;
    const CMLogFont& RowFont() const { return m_rowFont; }
    // The filled width of a progress cell of width `w` at `percent`.
    static int ProgressFill(int w, int percent);

    // CMScrollTarget
    int ScrollPos() const override { return m_top; }
    int ScrollLimit() const override;
    int RowHeight() const override { return kRowHeight; }
    void ScrollLines(int lines) override;
    void ScrollPages(int pages) override;
    int VisibleRows() const;

signals:
    // A row was selected: wParam the row index, lParam 0.
    void ListRowSelected(quintptr wParam, qintptr lParam);
    // A cell button was clicked: wParam low word row, high word column; lParam the button code.
    void ListCellClicked(quintptr wParam, qintptr lParam);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    QRect RowsArea() const;
    HotCell HitTest(const QPoint& pos) const;
    void SetHot(const HotCell& hot);
    void MoveSelection(int row);
    int RowCount() const;

    CMListRows* m_rows = nullptr;
    CMHeaderCtrl* m_header;
    CMVScrollbar* m_scrollbar;
    QImage m_progress, m_button, m_buttonDark, m_trash;  // keyed strips
    CMLogFont m_rowFont{-11, 0, false, 5, QStringLiteral("MS Shell Seif")};
    int m_top = 0;
    int m_selected = -1;
    HotCell m_hot;
    HotCell m_pressedCell;
    bool m_pressed = false;
    int m_sortColumn = -1;
    bool m_ascending = true;
};
