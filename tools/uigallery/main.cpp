// Renders every skinned control in each of its states and every message dialog into
// PNG files, offscreen: `uigallery OUTPUT_FOLDER` (run with QT_QPA_PLATFORM=offscreen).
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <cstdio>

#include "app/base/Language.h"
#include "ui/CMButton.h"
#include "ui/CMComboBox.h"
#include "ui/CMHeaderCtrl.h"
#include "ui/CMListCtrl.h"
#include "ui/CMProgress.h"
#include "ui/CMStatic.h"
#include "ui/CMTabCtrl.h"
#include "ui/CMVScrollbar.h"
#include "ui/CMsgDlg.h"
#include "ui/CMsgLangDlg.h"
#include "ui/strings/StringTable.h"

namespace {

// Output folder, set once in main before any section runs; Save joins each picture name onto it.
QString g_out;
// Counts pictures that could not be written. main turns a non-zero count into exit code 1, so one
// bad write does not stop the remaining pictures.
int g_failures = 0;

// A plain backdrop: light page colour or the dark window colour.
class Backdrop : public QWidget {
public:
    // Each section builds its controls as children of one Backdrop, so a single grab of the
    // backdrop captures them together on a known background.
    Backdrop(const QSize& size, bool dark) : m_dark(dark) { resize(size); }

protected:
    // The light variant is a flat fill. The dark variant is a vertical gradient from the top edge
    // to height(), so it follows whatever size the backdrop was given.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (!m_dark) {
            p.fillRect(rect(), QColor(246, 246, 250));
            return;
        }
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(73, 74, 102));
        g.setColorAt(1, QColor(42, 44, 57));
        p.fillRect(rect(), g);
    }

private:
    bool m_dark;
};

// Shows the widget and processes events so pending layout and paint happen before grab(). It then
// writes "<name>.png" into g_out. A failed write is reported on stderr and counted rather than
// aborting.
void Save(QWidget* w, const QString& name) {
    w->show();
    QApplication::processEvents();
    const QString path = QDir(g_out).filePath(name + QStringLiteral(".png"));
    if (!w->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++g_failures;
    }
}

// Synthesizes hover without a real cursor: an enter event, then a button-less move at the same
// point, both delivered straight to w. Controls that recompute hover from move positions, as
// CMButton does, therefore end up hovered. The default point (5,5) lies inside every control used
// here.
void Enter(QWidget* w, QPoint pos = QPoint(5, 5)) {
    QEnterEvent e(pos, w->mapToGlobal(pos), w->mapToGlobal(pos));
    QApplication::sendEvent(w, &e);
    QMouseEvent m(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &m);
}

// Sends only a left-button press and no release, so the pressed look stays for the next Save. The
// caller must send the release itself.
void Press(QWidget* w, QPoint pos = QPoint(5, 5)) {
    QMouseEvent m(QEvent::MouseButtonPress, pos, w->mapToGlobal(pos), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &m);
}

// Rows for the list demonstration: delete icon, title, size, progress, date, validity, "Voir".
class DemoRows : public CMListRows {
public:
    // Data behind one list row. percent and downloading choose the progress cell's text, and
    // playable enables the column-6 button.
    struct Row {
        QString title;
        int percent;
        bool downloading;
        QString date, validity;
        bool playable;
    };
    // The six rows cover a finished download, one in progress, a paused partial one, one not
    // started, and rows with empty validity, so each DrawCell branch is exercised.
    QList<Row> rows = {
        {QStringLiteral("Le Voyage immobile"), 100, false, QStringLiteral("02/11/2026"),
         UiString(151), true},
        {QStringLiteral("Nuits de Lisbonne"), 37, true, QStringLiteral("14/11/2026"),
         QStringLiteral("12/12/2026"), true},
        {QStringLiteral("La Maison du port, version longue restaurée"), 62, false,
         QStringLiteral("20/11/2026"), UiString(153), false},
        {QStringLiteral("Trois Hivers"), 0, false, QStringLiteral("01/12/2026"), QString(), false},
        {QStringLiteral("Les Ponts"), 100, false, QStringLiteral("03/12/2026"), UiString(151),
         true},
        {QStringLiteral("Sable"), 12, false, QStringLiteral("05/12/2026"), QString(), false},
    };

    int RowCount() const override { return rows.size(); }

    // Builds a sub-rectangle of c. The first two offsets are taken by magnitude from the left and
    // top edges. dx2 and dy2 count back from the right and bottom edges when they are ≤ 0, and
    // forward from left and top when positive. Example: c = (0,0,100×40), so right is 99 and
    // bottom is 39. Inset(c,-2,-15,-2,-15) then spans (2,15)–(97,24).
    static QRect Inset(const QRect& c, int dx1, int dy1, int dx2, int dy2) {
        return QRect(QPoint(c.left() + std::abs(dx1), c.top() + std::abs(dy1)),
                     QPoint((dx2 <= 0 ? c.right() + dx2 : c.left() + dx2),
                            (dy2 <= 0 ? c.bottom() + dy2 : c.top() + dy2)));
    }

    // Paints one cell by column index, in the same order as Columns(). hot is compared with the
    // indices HitButton returns: 1 for the delete icon or the column-6 button, 0 for the column-3
    // link.
    void DrawCell(CMListCtrl& list, QPainter& p, int row, int column, const QRect& cell,
                  bool selected, int hot, bool pressed) override {
        const Row& r = rows[row];
        switch (column) {
            case 0:
                // The icon state is 2 when hot, 1 on a selected row, otherwise 0.
                list.DrawDeleteIcon(p, Inset(cell, -2, -15, -2, -15),
                                    hot == 1 ? 2 : (selected ? 1 : 0));
                break;
            case 1:
                DrawFormattedText(
                    p, cell.adjusted(2, 7, -2, -7), r.title,
                    DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS | DT_WORD_ELLIPSIS);
                break;
            case 2:
                // The size text is derived from the row index, not stored. Row 2 gives 0.7 +
                // 2×0.31 = 1.320, printed with three decimals and followed by string 144.
                DrawFormattedText(
                    p, cell,
                    QStringLiteral("%1 %2").arg(0.7 + row * 0.31, 0, 'f', 3).arg(UiString(144)),
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                break;
            case 3: {
                // A 15-px bar across the top of the cell, 4 px in from each side and 5 px down.
                list.DrawProgressCell(p,
                                      QRect(cell.left() + 4, cell.top() + 5, cell.width() - 8, 15),
                                      r.percent, r.downloading);
                const QRect link = Inset(cell, -5, -20, -5, -5);
                // Unfinished rows get an underlined link whose text is 147 while downloading, 148
                // if partly done, and 149 if not started. The link is blue when hot and otherwise
                // white or black depending on selection.
                if (r.percent < 100) {
                    QFont f = list.RowFont().ToQFont();
                    f.setUnderline(true);
                    p.setFont(f);
                    p.setPen(hot == 0 ? QColor(Qt::blue)
                                      : (selected ? QColor(Qt::white) : QColor(Qt::black)));
                    DrawFormattedText(p, link,
                                      UiString(r.downloading ? 147 : (r.percent > 0 ? 148 : 149)),
                                      DT_RIGHT | DT_SINGLELINE);
                } else {
                    // Finished rows show string 145 instead of a link, and the right edge stops 20
                    // px short of the cell's right edge.
                    p.setFont(list.RowFont().ToQFont());
                    DrawFormattedText(p, Inset(cell, -5, -20, -20, -5), UiString(145),
                                      DT_LEFT | DT_SINGLELINE);
                }
                break;
            }
            case 4:
                DrawFormattedText(p, cell, r.date, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                break;
            case 5:
                // The pen is changed only for this value, so other cells keep whatever pen is
                // already set.
                if (r.validity == UiString(153)) p.setPen(QColor(255, 0, 0));
                DrawFormattedText(p, cell, r.validity, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                break;
            case 6:
                // The button is enabled only for playable rows. It is hot when HitButton reported
                // index 1 for this cell.
                list.DrawCellButton(p, Inset(cell, -5, -10, -5, -10), UiString(155), selected,
                                    r.playable, hot == 1, pressed);
                break;
        }
    }

    // Hit-testing for the same buttons: 1 for the column-0 icon or a playable row's column-6
    // button, 0 for the column-3 link area of unfinished rows, -1 otherwise. The column-0 and
    // column-6 rectangles are the same Inset calls DrawCell uses.
    int HitButton(int row, int column, const QRect& cell, const QPoint& pos) const override {
        const Row& r = rows[row];
        if (column == 0 && Inset(cell, -2, -15, -2, -15).contains(pos)) return 1;
        if (column == 3 && r.percent < 100 && Inset(cell, -80, -20, -5, -5).contains(pos)) return 0;
        if (column == 6 && r.playable && Inset(cell, -5, -10, -5, -10).contains(pos)) return 1;
        return -1;
    }
};

// Seven columns as (title, width), matching DrawCell's cases 0–6. The icon and button columns are
// untitled. The list and all three headers share this layout.
QList<CMHeaderCtrl::Column> Columns() {
    return {{QString(), 30},     {UiString(184), 170}, {UiString(185), 80}, {UiString(186), 135},
            {UiString(187), 90}, {UiString(188), 110}, {QString(), 55}};
}

// Each markup case sits on a backdrop 20 px larger than the control, placed at (10,10) so the
// frame stays visible.
void Statics() {
    struct MarkupCase {
        const char* name;
        int id;
        QSize size;
    };
    for (const MarkupCase& c : {MarkupCase{"static_markup_160", 160, {420, 200}},
                                MarkupCase{"static_markup_161", 161, {300, 50}},
                                MarkupCase{"static_markup_192_overflow", 192, {300, 110}},
                                MarkupCase{"static_markup_202", 202, {300, 30}}}) {
        Backdrop b(c.size + QSize(20, 20), false);
        CMStatic s(&b);
        s.setGeometry(10, 10, c.size.width(), c.size.height());
        s.SetType(CMStatic::Markup);
        // String 202 is used as a printf format taking a double and a C string, so it is filled in
        // here before display.
        s.SetWindowText(c.id == 202 ? QString::asprintf(qPrintable(UiString(202)), 1.25, "Go")
                                    : UiString(c.id));
        s.SetFrame(0xD8D6CA, 0xFFFFFF);
        Save(&b, QString::fromLatin1(c.name));
    }
    {
        Backdrop b(QSize(330, 80), true);
        CMStatic header(&b);
        header.setGeometry(10, 10, 300, 20);
        header.SetType(CMStatic::Text, 0x48810, 5);
        header.SetLogFont({-13, 700, false, 5, QStringLiteral("MS Shell Dlg")});
        header.SetTextColour(0xFFFFFF);
        header.SetWindowText(UiString(223));
        // Two identical links are built and only hover receives Enter. The second picture
        // therefore shows the plain and hovered look side by side.
        CMStatic link(&b), hover(&b);
        for (CMStatic* l : {&link, &hover}) {
            l->SetType(CMStatic::TextLink, 0x48800, 0);
            l->SetTextColour(0xFFFFFF);
            l->SetWindowText(UiString(163));
        }
        link.setGeometry(10, 36, 300, 16);
        hover.setGeometry(10, 56, 300, 16);
        Save(&b, QStringLiteral("static_text_and_links"));
        Enter(&hover);
        Save(&b, QStringLiteral("static_text_and_links_hover"));
    }
    {
        Backdrop b(QSize(400, 220), false);
        // The posters cover a real image, a path that does not exist, and a non-poster image in a
        // square box. Image and ImageLink cover the other two image types.
        CMStatic poster(&b), missing(&b), wide(&b), image(&b), link(&b);
        poster.SetType(CMStatic::Poster);
        poster.setGeometry(10, 10, 123, 173);
        poster.SetImage(QStringLiteral("skin\\generic.jpg"));
        missing.SetType(CMStatic::Poster);
        missing.setGeometry(145, 10, 93, 133);
        missing.SetImage(QStringLiteral("skin\\no-such-poster.jpg"));
        wide.SetType(CMStatic::Poster);
        wide.setGeometry(250, 10, 63, 63);
        wide.SetImage(QStringLiteral("skin\\header.bmp"));
        image.SetType(CMStatic::Image);
        image.setGeometry(250, 90, 60, 40);
        // The Image type receives its path through SetWindowText rather than SetImage.
        image.SetWindowText(QStringLiteral("skin\\generic.jpg"));
        link.SetType(CMStatic::ImageLink);
        link.setGeometry(320, 90, 62, 86);
        link.SetImage(QStringLiteral("skin\\generic.jpg"));
        Save(&b, QStringLiteral("static_images_posters"));
    }
}

// For each skin, five buttons are stacked 30 px apart on one backdrop, and each is given a
// different state before one Save. The skin with text 173 uses a 204-px width, the others 64 px.
void Buttons() {
    struct Skin {
        const char* name;
        const char* path;
        bool dark;
        int textId;
    };
    for (const Skin& s : {Skin{"button", "skin\\button.bmp", false, 155},
                          Skin{"button_bbk", "skin\\button_bbk.bmp", true, 172},
                          Skin{"button_yellow", "skin\\button_yellow.bmp", true, 173}}) {
        const int w = s.textId == 173 ? 204 : 64;
        Backdrop b(QSize(w + 20, 5 * 30 + 10), s.dark);
        CMButton normal(&b), hover(&b), pressed(&b), disabled(&b), focused(&b);
        int y = 10;
        for (CMButton* btn : {&normal, &hover, &pressed, &disabled, &focused}) {
            btn->setText(UiString(s.textId));
            btn->Skin(true, QString::fromLatin1(s.path), 0xFFFFFF, 16448250, 15790320);
            btn->setGeometry(10, y, w, 20);
            y += 30;
        }
        // The backdrop is shown first so the synthesized events and the focus request reach
        // visible widgets.
        b.show();
        Enter(&hover);
        // pressed is both hovered and pressed. CurrentState ranks Pressed above hover, so it
        // paints the pressed frame.
        Enter(&pressed);
        Press(&pressed);
        disabled.setEnabled(false);
        focused.setFocus();
        Save(&b, QStringLiteral("button_states_%1").arg(QLatin1String(s.name)));
        // The release ends the press after the picture is taken. Its point lies outside the
        // button, so QAbstractButton does not count it as a click.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-50, -50), QPointF(-50, -50),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&pressed, &release);
    }
}

// Four boxes: filled, empty (no items, so ShownText gives the placeholder), disabled, and one
// opened with its popup.
void Combos() {
    Backdrop b(QSize(300, 130), true);
    CMComboBox filled(&b), empty(&b), disabled(&b), pressed(&b);
    int y = 10;
    for (CMComboBox* c : {&filled, &empty, &disabled, &pressed}) {
        c->Skin(QStringLiteral("skin\\combobox.bmp"));
        c->setGeometry(125, y, 125, 20);
        y += 28;
    }
    for (CMComboBox* c : {&filled, &disabled, &pressed})
        c->addItems({QStringLiteral("Français"), QStringLiteral("English")});
    disabled.setEnabled(false);
    CMStatic labels[4] = {CMStatic(&b), CMStatic(&b), CMStatic(&b), CMStatic(&b)};
    const char* texts[4] = {"normal", "empty", "disabled", "open"};
    for (int i = 0; i < 4; ++i) {
        labels[i].setGeometry(10, 12 + i * 28, 110, 16);
        labels[i].SetTextColour(0xFFFFFF);
        labels[i].SetWindowText(QString::fromLatin1(texts[i]));
    }
    b.show();
    // showPopup sets the pressed button frame. The popup is its own top-level window, so it is
    // saved separately when its window differs from the backdrop.
    pressed.showPopup();
    QApplication::processEvents();
    Save(&b, QStringLiteral("combobox_states"));
    if (QWidget* popup = pressed.view()->window(); popup && popup != &b)
        Save(popup, QStringLiteral("combobox_dropdown"));
    // hidePopup is the only place the box's button-down flag is cleared.
    pressed.hidePopup();
}

void ListAndHeader() {
    // rows is declared before list so it outlives the list that holds a pointer to it.
    DemoRows rows;
    Backdrop b(QSize(720, 300), false);
    CMListCtrl list(&b);
    list.setGeometry(10, 10, 700, 22 + 4 * 40 + 20);
    list.SetColumns(Columns());
    list.SkinFromSkinFolder();
    list.SetRows(&rows);
    list.Sort(1, true);
    list.SelectRow(1);
    Save(&b, QStringLiteral("list"));
    // Hot delete icon on row 0, hot "Voir" button on row 1 (selected).
    Enter(&list, list.CellRect(0, 0).center());
    Save(&b, QStringLiteral("list_hot_delete"));
    const QPoint voir = list.CellRect(1, 6).center();
    Enter(&list, voir);
    Save(&b, QStringLiteral("list_hot_button_selected_row"));
    Press(&list, voir);
    Save(&b, QStringLiteral("list_pressed_button"));
    // Releasing at the same point ends the pressed state before the scrolled picture is taken.
    QMouseEvent release(QEvent::MouseButtonRelease, voir, list.mapToGlobal(voir), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&list, &release);
    list.ScrollLines(2);
    Save(&b, QStringLiteral("list_scrolled"));

    // Header states: hot column 2, pressed column 3, sort descending on 4.
    Backdrop hb(QSize(700, 100), false);
    // Each header hit point is 10 px right of a column's left edge and 5 px down, inside the 22-px
    // strip.
    CMHeaderCtrl h1(&hb), h2(&hb), h3(&hb);
    int y = 10;
    for (CMHeaderCtrl* h : {&h1, &h2, &h3}) {
        h->Skin(QStringLiteral("skin\\header.bmp"), QStringLiteral("skin\\upDown.bmp"));
        h->SetColumns(Columns());
        h->setGeometry(10, y, 680, 22);
        y += 30;
    }
    h1.SetSort(1, true);
    h2.SetSort(4, false);
    hb.show();
    Enter(&h2, QPoint(h2.ColumnLeft(2) + 10, 5));
    Enter(&h3, QPoint(h3.ColumnLeft(3) + 10, 5));
    Press(&h3, QPoint(h3.ColumnLeft(3) + 10, 5));
    Save(&hb, QStringLiteral("header_states"));
}

void Scrollbars() {
    struct Target : CMScrollTarget {
        int pos = 0, limit = 10;
        int ScrollPos() const override { return pos; }
        int ScrollLimit() const override { return limit; }
        int RowHeight() const override { return 40; }
        void ScrollLines(int n) override { pos = std::clamp(pos + n, 0, limit); }
        void ScrollPages(int n) override { ScrollLines(n * 4); }
    } targets[4];
    Backdrop b(QSize(110, 180), false);
    CMVScrollbar bars[4] = {CMVScrollbar(&b), CMVScrollbar(&b), CMVScrollbar(&b), CMVScrollbar(&b)};
    for (int i = 0; i < 4; ++i) {
        // Start positions 0, 3, 6 and 9 out of a limit of 10 show the thumb at different heights.
        targets[i].pos = i * 3;
        bars[i].setGeometry(10 + i * 25, 10, 16, 160);
        bars[i].Skin(&targets[i], QStringLiteral("skin\\arrows.bmp"),
                     QStringLiteral("skin\\scrollThumb.bmp"), QStringLiteral("skin\\scroll.bmp"));
    }
    b.show();
    // Bar 1 is hovered 4 px from its top end and bar 2 is pressed at y 155 of its 160-px height.
    Enter(&bars[1], QPoint(8, 4));
    Press(&bars[2], QPoint(8, 155));
    Save(&b, QStringLiteral("scrollbar_states"));
}

// The five cases include zero, partial running and stopped, full, and a position past the maximum
// (150 of 100).
void Progress() {
    Backdrop b(QSize(240, 150), true);
    struct Case {
        int pos, max;
        bool running;
    };
    const Case cases[] = {
        {0, 100, true}, {37, 100, true}, {37, 100, false}, {100, 100, true}, {150, 100, true}};
    // The bars live in a vector of owners so each one survives its loop iteration until the single
    // Save.
    std::vector<std::unique_ptr<CMProgress>> bars;
    int y = 10;
    for (const Case& c : cases) {
        auto p = std::make_unique<CMProgress>(&b);
        p->setGeometry(10, y, 220, 15);
        p->Skin(QStringLiteral("skin\\progress.bmp"));
        p->SetMax(c.max);
        p->SetRunning(c.running);
        p->SetPos(c.pos);
        bars.push_back(std::move(p));
        y += 27;
    }
    Save(&b, QStringLiteral("progress_states"));
}

// A plain widget filled with the same window colour value given to the tab skin, so the tabs sit
// on a matching background.
void Tabs() {
    QWidget b;
    b.resize(800, 80);
    b.setAutoFillBackground(true);
    QPalette pal = b.palette();
    pal.setColor(QPalette::Window, ColorOf(3746858));
    b.setPalette(pal);
    CMTabCtrl t1(&b), t2(&b);
    int y = 8;
    for (CMTabCtrl* t : {&t1, &t2}) {
        t->Skin(QStringLiteral("skin\\tabs.bmp"), 3746858, 3746858, false);
        for (int id : {139, 141, 140}) t->addTab(UiString(id));
        t->setGeometry(13, y, 776, 22);
        y += 36;
    }
    // t1 keeps the default first tab while t2 selects the third, so both current-tab positions are
    // shown.
    t2.setCurrentIndex(2);
    Save(&b, QStringLiteral("tabs"));
}

// A caption or message id of 0 yields an empty string, which exercises the dialog without a
// caption (type 2) and without a message (type 3).
void Dialogs() {
    struct Case {
        int type;
        int caption, message;
    };
    const Case cases[] = {{0, 158, 159}, {1, 142, 143}, {2, 0, 157}, {3, 156, 0}, {4, 199, 196}};
    for (const Case& c : cases) {
        QString caption = c.caption ? UiString(c.caption) : QString();
        QString message = c.message ? UiString(c.message) : QString();
        // The type-3 caption is a format taking a string and the type-4 message a format taking an
        // int, so both are filled before display.
        if (c.type == 3) caption = QString::asprintf(qPrintable(caption), "1.0.0.2");
        if (c.type == 4) message = QString::asprintf(qPrintable(message), 48);
        // With no parent the dialog is a top-level window. It is destroyed at the end of each
        // iteration, after its picture is saved.
        CMsgDlg dlg(nullptr, caption, message, c.type);
        Save(&dlg, QStringLiteral("dialog_msg_type%1").arg(c.type));
    }
    {
        // Language dialogs with two audio tracks, with one audio track, and with an empty subtitle
        // list.
        CMsgLangDlg dlg(nullptr, UiString(223), {QStringLiteral("fr-fr"), QStringLiteral("en-us")},
                        {QStringLiteral("fr-fr"), QStringLiteral("nl-nl")});
        Save(&dlg, QStringLiteral("dialog_lang_two_audio"));
    }
    {
        CMsgLangDlg dlg(nullptr, UiString(223), {QStringLiteral("fr-fr")},
                        {QStringLiteral("es-es"), QStringLiteral("xx-yy")});
        Save(&dlg, QStringLiteral("dialog_lang_one_audio_native"));
    }
    {
        CMsgLangDlg dlg(nullptr, UiString(223), {QStringLiteral("en-gb")}, {});
        Save(&dlg, QStringLiteral("dialog_lang_no_subtitles"));
    }
}

}  // namespace

// Exit codes are 2 for wrong arguments, 1 if any picture failed to save, and 0 otherwise.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    // The folder and any missing parents are created. The result is not checked, so a failure
    // shows up as Save errors.
    QDir().mkpath(g_out);
    // This runs before the sections, all of which read UiString.
    ApplyLanguageSetting(QString());
    Statics();
    Buttons();
    Combos();
    ListAndHeader();
    Scrollbars();
    Progress();
    Tabs();
    Dialogs();
    std::printf("gallery written to %s\n", qPrintable(g_out));
    return g_failures == 0 ? 0 : 1;
}
