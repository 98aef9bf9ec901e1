/*
 * GoogleTest cases for the skinned widgets: each builds a control inside a shown host window,
 * drives it with QTest mouse, key and wheel events or direct calls, and checks its state, colours,
 * skin frames and emitted signals through its query methods. Host derives from AppFirst so the UI
 * application exists before any widget is built. ListFixture gives a three-column list of twenty
 * rows through TestRows, which decides where the cell buttons are hit.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "tests/support/Wait.h"
#include "tests/ui/UiTestApp.h"
#include "ui/CMButton.h"
#include "ui/CMComboBox.h"
#include "ui/CMHeaderCtrl.h"
#include "ui/CMListCtrl.h"
#include "ui/CMProgress.h"
#include "ui/CMStatic.h"
#include "ui/CMTabCtrl.h"
#include "ui/CMVScrollbar.h"
#include "ui/strings/StringTable.h"

namespace {

// A shown top-level window holding the control under test.
struct AppFirst {
    // A base class is built before the members of its derived class, so UiApp() runs before Host's
    // QWidget member exists.
    AppFirst() { UiApp(); }
};

struct Host : AppFirst {
    QWidget window;
    Host() {
        // The size leaves room to move the mouse away from the controls, to points such as (300,
        // 300) or (600, 350).
        window.resize(760, 400);
        window.show();
        // Hover and leave checks below need an exposed window to get enter and leave events.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

TEST(Skin, ImagesLoadWithTheirFramesAndKey) {
    UiApp();
    struct Row {
        const char* path;
        int frames;
        bool keyed;
    };
    // Each row gives an image, its number of side-by-side frames and whether it is keyed; paths
    // with either separator must load.
    const Row rows[] = {{"skin\\button.bmp", 4, true},        {"skin\\button_bbk.bmp", 4, true},
                        {"skin\\button_yellow.bmp", 4, true}, {"skin\\combobox.bmp", 3, false},
                        {"skin\\header.bmp", 4, false},       {"skin\\upDown.bmp", 2, true},
                        {"skin\\progress.bmp", 6, true},      {"skin\\arrows.bmp", 6, false},
                        {"skin\\trash.bmp", 3, true},         {"skin\\tabs.bmp", 2, false},
                        {"skin/scroll.bmp", 1, false},        {"skin/scrollThumb.bmp", 1, false},
                        {"skin\\generic.jpg", 1, false}};
    for (const Row& r : rows) {
        const QImage img = LoadSkinImage(QString::fromLatin1(r.path));
        ASSERT_FALSE(img.isNull()) << r.path;
        EXPECT_EQ(img.width() % r.frames, 0) << r.path;
        if (r.keyed) {
            const QImage keyed = Keyed(img);
            // After keying, the top-left pixel must be fully transparent.
            EXPECT_EQ(qAlpha(keyed.pixel(0, 0)), 0) << r.path;
            EXPECT_EQ(Frame(img, r.frames, r.frames - 1, true).width(), img.width() / r.frames);
        }
    }
    EXPECT_TRUE(LoadSkinImage(QStringLiteral("skin\\missing.bmp")).isNull());
    // A 10-pixel strip of 3 frames: frame 2 starts at 2 * 3 = 6 and is 3 wide and 4 high, so the
    // tenth column belongs to no frame.
    EXPECT_EQ(FrameRect(QImage(10, 4, QImage::Format_RGB32), 3, 2), QRect(6, 0, 3, 4));
}

TEST(Button, StatesFollowTheMouseAndEnabling) {
    Host h;
    CMButton b(QStringLiteral("OK"), QRect(10, 10, 60, 20), &h.window);
    // The asserts below show the three colours in use: the first when disabled, the second on
    // hover, the third while pressed.
    b.Skin(true, QStringLiteral("skin\\button_bbk.bmp"), 0xFFFFFF, 16448250, 15790320);
    b.show();
    QSignalSpy clicked(&b, &CMButton::clicked);
    EXPECT_EQ(b.CurrentState(), CMButton::Normal);
    QTest::mouseMove(&b, QPoint(30, 10));
    // Hover is set on the enter event, which arrives through the event loop, so the test pumps
    // rather than checking at once.
    ASSERT_TRUE(PumpUntil([&] { return b.HoverFlag(); }, 5000));
    EXPECT_EQ(b.CurrentState(), CMButton::HoverState);
    EXPECT_EQ(b.StateColour(), 16448250u);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(30, 10));
    EXPECT_EQ(b.CurrentState(), CMButton::Pressed);
    EXPECT_EQ(b.StateColour(), 15790320u);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(30, 10));
    // Released over the button: back to hover, with exactly one click.
    EXPECT_EQ(b.CurrentState(), CMButton::HoverState);
    EXPECT_EQ(clicked.count(), 1);
    QTest::mouseMove(&h.window, QPoint(300, 300));
    ASSERT_TRUE(PumpUntil([&] { return !b.HoverFlag(); }, 5000));
    EXPECT_EQ(b.CurrentState(), CMButton::Normal);
    b.setEnabled(false);
    EXPECT_EQ(b.CurrentState(), CMButton::Disabled);
    EXPECT_EQ(b.StateColour(), 0xFFFFFFu);
    const QFontInfo info(b.LogFont().ToQFont());
    EXPECT_TRUE(info.bold());
    EXPECT_EQ(info.pixelSize(), 9);
}

TEST(StaticControl, LinkHoverPosterFallbackAndSizeToText) {
    Host h;
    CMStatic link(&h.window);
    link.SetType(CMStatic::TextLink);
    link.SetWindowText(QStringLiteral("Plus d'infos"));
    link.setGeometry(10, 10, 120, 16);
    link.show();
    EXPECT_TRUE(link.LogFont().underline);
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(&link, QPoint(5, 5));
    ASSERT_TRUE(PumpUntil([&] { return link.Hover(); }, 5000));
    QTest::mouseMove(&h.window, QPoint(400, 300));
    ASSERT_TRUE(PumpUntil([&] { return !link.Hover(); }, 5000));

    CMStatic poster(&h.window);
    poster.SetType(CMStatic::Poster);
    poster.setGeometry(10, 40, 103, 153);
    // A missing poster falls back to generic.jpg, whose size the picture then has.
    poster.SetImage(QStringLiteral("skin\\no-such-poster.jpg"));
    const QImage generic = LoadSkinImage(QStringLiteral("skin\\generic.jpg"));
    ASSERT_FALSE(poster.Picture().isNull());
    EXPECT_EQ(poster.Picture().size(), generic.size());
    // 120 x 170 into a 100 x 150 box: ratio below 1, so the width follows the height.
    EXPECT_EQ(poster.PosterSize(), QSize(int(100 * (120.0f / 170.0f)), 150));

    CMStatic text(&h.window);
    text.move(200, 50);
    text.SetWindowText(QStringLiteral("Mesure"));
    // SizeToText keeps the position and sets the size to the text's advance and the font's line
    // height.
    text.SizeToText();
    const QFontMetrics fm(text.LogFont().ToQFont());
    EXPECT_EQ(text.pos(), QPoint(200, 50));
    EXPECT_EQ(text.width(), fm.horizontalAdvance(QStringLiteral("Mesure")));
    EXPECT_EQ(text.height(), fm.height());
}

TEST(ComboBox, EmptyShowsNotAvailableInRed) {
    Host h;
    CMComboBox box(&h.window);
    box.Skin(QStringLiteral("skin\\combobox.bmp"));
    box.setGeometry(10, 10, 125, 20);
    box.show();
    // An empty box shows UI string 209 in colour 255; once items exist, the first is shown in
    // colour 0.
    EXPECT_EQ(box.ShownText(), UiString(209));
    EXPECT_EQ(box.ShownColour(), 255u);
    box.addItems({QStringLiteral("un"), QStringLiteral("deux")});
    EXPECT_EQ(box.ShownText(), QStringLiteral("un"));
    EXPECT_EQ(box.ShownColour(), 0u);
    EXPECT_EQ(box.ButtonFrame(), 0);
    box.setEnabled(false);
    // Disabling switches the arrow button to frame 2 and the text to another colour.
    EXPECT_EQ(box.ButtonFrame(), 2);
    EXPECT_EQ(box.ShownColour(), 13421772u);
}

TEST(Progress, FilledWidthPercentAndFrames) {
    Host h;
    CMProgress p(&h.window);
    p.setGeometry(10, 10, 202, 15);
    p.Skin(QStringLiteral("skin\\progress.bmp"));
    p.show();
    struct Case {
        int max, pos, filled, percent, frame;
        bool running;
    };
    // The track is 200 pixels at full, as the 100/100 case shows: 1 of 3 fills 200 / 3 = 66 pixels
    // and 33 percent; a position above the maximum or a maximum of 0 fills nothing.
    const Case cases[] = {
        {100, 50, 100, 50, 2, true}, {100, 50, 100, 50, 3, false}, {100, 100, 200, 100, 4, true},
        {100, 150, 0, 0, 2, true},   {0, 0, 0, 0, 2, true},        {0, 1, 0, 0, 2, true},
        {3, 1, 66, 33, 2, true},
    };
    for (const Case& c : cases) {
        p.SetMax(c.max);
        p.SetRunning(c.running);
        p.SetPos(c.pos);
        EXPECT_EQ(p.FilledWidth(), c.filled) << c.max << "/" << c.pos;
        EXPECT_EQ(p.Percent(), c.percent) << c.max << "/" << c.pos;
        EXPECT_EQ(p.FillFrame(), c.frame) << c.max << "/" << c.pos;
    }
    // Only a change of the filled width asks for a repaint.
    p.SetMax(1000);
    p.SetPos(10);
    const int before = p.RepaintRequests();
    p.SetPos(11);
    p.SetPos(12);
    EXPECT_EQ(p.RepaintRequests(), before);
    p.SetPos(20);
    EXPECT_EQ(p.RepaintRequests(), before + 1);
}

TEST(Header, ClicksSortColumnsOneToFive) {
    Host h;
    CMHeaderCtrl header(&h.window);
    header.Skin(QStringLiteral("skin\\header.bmp"), QStringLiteral("skin\\upDown.bmp"));
    QList<CMHeaderCtrl::Column> cols;
    // Seven columns of 50 pixels; clicks land at the middle of a column.
    for (int i = 0; i < 7; ++i) cols.append({QString::number(i), 50});
    header.SetColumns(cols);
    header.setGeometry(0, 0, 400, 22);
    header.show();
    QSignalSpy sort(&header, &CMHeaderCtrl::SortChanged);
    auto click = [&](int column) {
        QTest::mouseClick(&header, Qt::LeftButton, {}, QPoint(column * 50 + 25, 10));
    };
    click(2);
    click(2);
    click(4);
    click(0);
    click(6);
    // Only columns 1 to 5 sort: column 2 twice flips it from ascending to descending, column 4
    // starts ascending, and columns 0 and 6 send nothing.
    ASSERT_EQ(sort.count(), 3);
    EXPECT_EQ(sort[0], (QList<QVariant>{2, true}));
    EXPECT_EQ(sort[1], (QList<QVariant>{2, false}));
    EXPECT_EQ(sort[2], (QList<QVariant>{4, true}));
    QTest::mousePress(&header, Qt::LeftButton, {}, QPoint(3 * 50 + 25, 10));
    // A pressed column draws frame 3; after release, column 0 draws frame 0 and column 5 frame 1.
    EXPECT_EQ(header.ColumnFrame(3), 3);
    QTest::mouseRelease(&header, Qt::LeftButton, {}, QPoint(3 * 50 + 25, 10));
    EXPECT_EQ(header.ColumnFrame(0), 0);
    EXPECT_EQ(header.ColumnFrame(5), 1);
}

// Rows with a button in column 1 (the left half of the cell) and a transfer button in column 2.
class TestRows : public CMListRows {
public:
    int count = 20;
    int RowCount() const override { return count; }
    void DrawCell(CMListCtrl& list, QPainter& p, int row, int column, const QRect& cell,
                  bool selected, int hot, bool pressed) override {
        // Column 1 draws a progress cell at row * 5 percent; other columns draw nothing.
        if (column == 1) list.DrawProgressCell(p, cell.adjusted(4, 5, -4, 0), row * 5, row == 1);
    }
    int HitButton(int, int column, const QRect& cell, const QPoint& pos) const override {
        // The button area is the left half of the cell, so in a 100-pixel column only the first 50
        // pixels hit.
        const QRect left(cell.left(), cell.top(), cell.width() / 2, cell.height());
        if (column == 1 && left.contains(pos)) return CellButtonMain;
        if (column == 2 && left.contains(pos)) return CellButtonTransfer;
        return -1;
    }
};

struct ListFixture : Host {
    TestRows rows;
    CMListCtrl list{&window};
    ListFixture() {
        // The height fits exactly five rows, so five are visible and twenty rows scroll up to 15.
        list.setGeometry(0, 0, 316, CMListCtrl::kHeaderHeight + 5 * CMListCtrl::kRowHeight);
        list.SetColumns(
            {{QStringLiteral("a"), 100}, {QStringLiteral("b"), 100}, {QStringLiteral("c"), 100}});
        list.SkinFromSkinFolder();
        list.SetRows(&rows);
        list.show();
    }
    // The default dx of 10 lands in the button half of column 1 or 2; 80 lands outside it.
    QPoint At(int row, int column, int dx = 10) const {
        const QRect r = list.CellRect(row, column);
        return QPoint(r.left() + dx, r.center().y());
    }
};

TEST(List, ClicksSelectRowsAndReportCellButtons) {
    ListFixture f;
    QSignalSpy selected(&f.list, &CMListCtrl::ListRowSelected);
    QSignalSpy cell(&f.list, &CMListCtrl::ListCellClicked);
    EXPECT_EQ(f.list.VisibleRows(), 5);

    QTest::mouseClick(&f.list, Qt::LeftButton, {}, f.At(2, 0));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0], (QList<QVariant>{quintptr(2), qintptr(0)}));
    EXPECT_EQ(f.list.SelectedRow(), 2);

    // Outside the button half of column 1: a row selection.
    QTest::mouseClick(&f.list, Qt::LeftButton, {}, f.At(3, 1, 80));
    EXPECT_EQ(selected.count(), 2);
    EXPECT_EQ(cell.count(), 0);

    // Press and release on the same button: one click message, no selection.
    QTest::mouseMove(&f.list, f.At(4, 1));
    EXPECT_EQ(f.list.Hot(), (CMListCtrl::HotCell{4, 1, CellButtonMain}));
    QTest::mousePress(&f.list, Qt::LeftButton, {}, f.At(4, 1));
    EXPECT_TRUE(f.list.PressedFlag());
    QTest::mouseRelease(&f.list, Qt::LeftButton, {}, f.At(4, 1));
    ASSERT_EQ(cell.count(), 1);
    // The cell message packs the column into the high 16 bits and the row into the low: column 1,
    // row 4 gives 65540.
    EXPECT_EQ(cell[0], (QList<QVariant>{quintptr((1 << 16) | 4), qintptr(CellButtonMain)}));
    EXPECT_EQ(selected.count(), 2);

    QTest::mouseClick(&f.list, Qt::LeftButton, {}, f.At(0, 2));
    ASSERT_EQ(cell.count(), 2);
    // Row 0, column 2 gives 131072 with the transfer button.
    EXPECT_EQ(cell[1], (QList<QVariant>{quintptr((2 << 16) | 0), qintptr(CellButtonTransfer)}));

    // Released over another button: nothing.
    QTest::mousePress(&f.list, Qt::LeftButton, {}, f.At(1, 1));
    QTest::mouseRelease(&f.list, Qt::LeftButton, {}, f.At(2, 1));
    EXPECT_EQ(cell.count(), 2);

    // Leaving clears the hot cell.
    QTest::mouseMove(&f.window, QPoint(600, 350));
    ASSERT_TRUE(PumpUntil([&] { return f.list.Hot().row == -1; }, 5000));

    f.list.SelectRow(7);
    EXPECT_EQ(selected.last(), (QList<QVariant>{quintptr(7), qintptr(0)}));
    // Selecting row 7 scrolls just far enough to show it last: 7 - 5 + 1 = 3.
    EXPECT_EQ(f.list.ScrollPos(), 3);
}

TEST(List, KeysMoveTheSelectionAndWheelScrolls) {
    ListFixture f;
    QSignalSpy selected(&f.list, &CMListCtrl::ListRowSelected);
    f.list.setFocus();
    struct Step {
        Qt::Key key;
        int row;  // -1: nothing reported
    };
    // Down with no selection picks row 0; End picks 19; PageDown from row 0 goes to 4, the last
    // visible row; Left and Right select nothing. Each selected row must end up visible.
    const Step steps[] = {{Qt::Key_Down, 0}, {Qt::Key_Down, 1},     {Qt::Key_End, 19},
                          {Qt::Key_Up, 18},  {Qt::Key_Left, -1},    {Qt::Key_Right, -1},
                          {Qt::Key_Home, 0}, {Qt::Key_PageDown, 4}, {Qt::Key_PageUp, 0}};
    for (const Step& s : steps) {
        const int before = selected.count();
        QTest::keyClick(&f.list, s.key);
        if (s.row < 0) {
            EXPECT_EQ(selected.count(), before) << s.key;
            continue;
        }
        ASSERT_EQ(selected.count(), before + 1) << s.key;
        EXPECT_EQ(selected.last()[0].value<quintptr>(), quintptr(s.row)) << s.key;
        EXPECT_GE(s.row, f.list.ScrollPos());
        EXPECT_LT(s.row, f.list.ScrollPos() + f.list.VisibleRows());
    }
    EXPECT_EQ(f.list.ScrollPos(), 0);
    // One notch down scrolls one 40-pixel row; the scroll bar follows.
    const QPoint pos = f.At(1, 0);
    // A delta of -120 is one notch down, one row; 360 is three notches up, which stops at 0.
    QWheelEvent down(pos, f.list.mapToGlobal(pos), {}, QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&f.list, &down);
    EXPECT_EQ(f.list.ScrollPos(), 1);
    const int thumb = f.list.Scrollbar()->ThumbTop();
    // After scrolling, the thumb sits below the top arrow.
    EXPECT_GT(thumb, f.list.Scrollbar()->ArrowHeight());
    QWheelEvent up(pos, f.list.mapToGlobal(pos), {}, QPoint(0, 360), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(&f.list, &up);
    EXPECT_EQ(f.list.ScrollPos(), 0);
}

TEST(List, ProgressCellFill) {
    struct Case {
        int width, percent, fill;
    };
    const Case cases[] = {{102, 0, 0},   {102, -5, 0},    {102, 1, 4},    {102, 50, 50},
                          {102, 99, 99}, {102, 100, 100}, {102, 130, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(CMListCtrl::ProgressFill(c.width, c.percent), c.fill) << c.percent;
}

TEST(Scrollbar, ArrowsRepeatTrackPagesThumbDrags) {
    ListFixture f;
    CMVScrollbar* bar = f.list.Scrollbar();
    const int a = bar->ArrowHeight();
    const QPoint down(8, bar->height() - a / 2), upArrow(8, a / 2);
    // Twenty rows less five visible.
    EXPECT_EQ(f.list.ScrollLimit(), 15);

    // A click scrolls one line, on release.
    QTest::mousePress(bar, Qt::LeftButton, {}, down);
    EXPECT_EQ(f.list.ScrollPos(), 0);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, down);
    EXPECT_EQ(f.list.ScrollPos(), 1);

    // Held: after the delay the list keeps scrolling until released.
    QTest::mousePress(bar, Qt::LeftButton, {}, down);
    // Held down, the repeat starts after a delay; releasing away from the arrow still stops it,
    // and no late step comes after.
    ASSERT_TRUE(PumpUntil([&] { return f.list.ScrollPos() >= 4; }, 10000));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(8, bar->height() / 2));
    EXPECT_FALSE(bar->RepeatRunning());
    const int held = f.list.ScrollPos();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.list.ScrollPos(), held);

    // The track below the thumb pages down, above it pages up.
    const int page = f.list.VisibleRows();
    // Clicking the track just above the bottom arrow pages down by the visible rows, at most to
    // 15.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(8, bar->height() - a - 2));
    EXPECT_EQ(f.list.ScrollPos(), std::min(15, held + page));
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(8, a + 1));
    EXPECT_EQ(f.list.ScrollPos(), std::max(0, std::min(15, held + page) - page));

    // Up arrow at the top does nothing.
    while (f.list.ScrollPos() > 0) f.list.ScrollLines(-1);
    QTest::mouseClick(bar, Qt::LeftButton, {}, upArrow);
    EXPECT_EQ(f.list.ScrollPos(), 0);

    // Dragging the thumb to the bottom scrolls to the limit; the thumb stays in the track.
    const QPoint thumb(8, bar->ThumbTop() + CMVScrollbar::kThumbHeight / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
    // Dragging past the bottom stops at 15, with the thumb resting on the bottom arrow.
    QTest::mouseMove(bar, QPoint(8, bar->height() + 50));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(8, bar->height() + 50));
    EXPECT_EQ(f.list.ScrollPos(), 15);
    EXPECT_EQ(bar->ThumbTop(), bar->height() - a - CMVScrollbar::kThumbHeight);
}

TEST(Tabs, SelectedTabAndColours) {
    Host h;
    CMTabCtrl tabs(&h.window);
    tabs.Skin(QStringLiteral("skin\\tabs.bmp"), 3746858, 3746858, false);
    for (int id : {139, 141, 140}) tabs.addTab(UiString(id));
    tabs.setGeometry(13, 55, 776, 22);
    tabs.show();
    QSignalSpy changed(&tabs, &QTabBar::currentChanged);
    // Clicking the third tab selects it, with one change signal and the selected-text colour
    // shown.
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, tabs.tabRect(2).center());
    EXPECT_EQ(tabs.currentIndex(), 2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(tabs.selectedText, 5531809u);
}

}  // namespace
