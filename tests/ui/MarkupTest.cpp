/*
 * Tests CMStatic::LayoutMarkup, which turns tagged text into runs, each with text, position, size,
 * font and colour. It also tests the CMStatic control that draws those runs. The helpers lay text
 * out from one base font, measure line height with QFontMetrics, find a run by its exact text and
 * join the drawn text. Expected positions are computed from the font the platform resolves at run
 * time, not written as fixed pixels. Runs start at x 1, and a word ended by a space or the end of
 * the text keeps a trailing space.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>

#include "tests/ui/UiTestApp.h"
#include "ui/CMStatic.h"
#include "ui/strings/StringTable.h"

namespace {

const CMLogFont kBase;  // -11, normal weight, "MS Shell Dlg"

// UiApp comes first because font metrics need a running application.
MarkupLayout Lay(const QString& text, int w = 400, int h = 300, int spacing = 0) {
    UiApp();
    return CMStatic::LayoutMarkup(text, kBase, w, h, spacing, 0);
}

int LineHeight(const CMLogFont& f) {
    UiApp();
    return QFontMetrics(f.ToQFont()).height();
}

// Returns the first run whose text matches exactly, so a word followed by a space must be searched
// with that space.
const MarkupRun* Find(const MarkupLayout& l, const QString& text) {
    for (const MarkupRun& r : l.runs)
        if (r.text == text) return &r;
    return nullptr;
}

QString Drawn(const MarkupLayout& l) {
    QString s;
    for (const MarkupRun& r : l.runs) s += r.text;
    return s;
}

// The title is a bold 14-pixel font.
TEST(Markup, String160BoldTitleTwoLineAdvancesThenBaseFont) {
    const MarkupLayout l = Lay(UiString(160), 420, 300);
    ASSERT_FALSE(l.runs.isEmpty());
    const MarkupRun& first = l.runs.front();
    EXPECT_EQ(first.text, QString::fromUtf8("Accès "));
    EXPECT_EQ(first.pos, QPoint(1, 0));
    EXPECT_EQ(first.font.height, -14);
    EXPECT_EQ(first.font.weight, 700);
    const QFontInfo info(first.font.ToQFont());
    EXPECT_EQ(info.pixelSize(), 14);
    EXPECT_TRUE(info.bold());
    const MarkupRun* adult = Find(l, QStringLiteral("ADULTE"));
    ASSERT_NE(adult, nullptr);
    EXPECT_EQ(adult->font.weight, 700);

    // Two "br" advance by the line height of the font then in effect: the base font.
    const MarkupRun* vous = Find(l, QStringLiteral("Vous "));
    ASSERT_NE(vous, nullptr);
    // Two line breaks put "Vous " at twice the base font's line height.
    EXPECT_EQ(vous->pos, QPoint(1, 2 * LineHeight(kBase)));
    EXPECT_EQ(vous->font, kBase);
    EXPECT_EQ(vous->colour, 0u);
    EXPECT_FALSE(l.stopped);
    // Quotes and words are drawn as they stand; the tags are not.
    EXPECT_TRUE(Drawn(l).contains(QStringLiteral("\"JE VALIDE\",")));
    EXPECT_FALSE(Drawn(l).contains(QLatin1Char('<')));
}

TEST(Markup, TagsIgnoreCaseAndUnknownTagsChangeNothing) {
    struct Case {
        const char* text;
        const char* word;
        int weight;
        bool underline;
    };
    // A word ended by a tag has no trailing space ("bold"), while "plain " and "big " have one.
    // "i" is not a known tag, and "Size" changes the height but not the weight.
    const Case cases[] = {
        {"<B>bold</B> plain", "bold", 700, false}, {"<B>bold</B> plain", "plain ", 0, false},
        {"<b><U>both</u></b>", "both", 700, true}, {"<i>same</i> more", "same", 0, false},
        {"<Size 20>big", "big ", 0, false},        {"<b><i>x</i></b>", "x", 700, false},
    };
    for (const Case& c : cases) {
        const MarkupLayout l = Lay(QString::fromLatin1(c.text));
        const MarkupRun* r = Find(l, QString::fromLatin1(c.word));
        ASSERT_NE(r, nullptr) << c.text << " / " << c.word << " in " << Drawn(l).toStdString();
        EXPECT_EQ(r->font.weight, c.weight) << c.text;
        EXPECT_EQ(r->font.underline, c.underline) << c.text;
    }
    EXPECT_EQ(Find(Lay(QStringLiteral("<Size 20>big")), QStringLiteral("big "))->font.height, -20);
    // A size that does not parse leaves the height at 0.
    EXPECT_EQ(Find(Lay(QStringLiteral("<size x>z")), QStringLiteral("z "))->font.height, 0);
    EXPECT_EQ(Drawn(Lay(QStringLiteral("<i>same</i> more"))), QStringLiteral("same more "));
}

TEST(Markup, LessThanAlwaysOpensATag) {
    // "<" starts a tag even between spaces, so y and z are swallowed up to the ">".
    const MarkupLayout l = Lay(QStringLiteral("x < y z> w"));
    const QString drawn = Drawn(l);
    EXPECT_FALSE(drawn.contains(QLatin1Char('y')));
    EXPECT_FALSE(drawn.contains(QLatin1Char('z')));
    EXPECT_TRUE(drawn.startsWith(QStringLiteral("x ")));
    EXPECT_TRUE(drawn.endsWith(QStringLiteral("w ")));
    // A ">" outside a tag is drawn with its word.
    EXPECT_NE(Find(Lay(QStringLiteral("a> b")), QStringLiteral("a>")), nullptr);
    // No closing ">": the rest is tag words and nothing more is drawn.
    EXPECT_EQ(Drawn(Lay(QStringLiteral("seen <not seen at all"))), QStringLiteral("seen "));
}

TEST(Markup, ColoursAreColorrefValues) {
    // String 202 is used as a printf format with a double and a string.
    const MarkupLayout l = Lay(QString::asprintf(qPrintable(UiString(202)), 1.5, "Go"));
    const MarkupRun* red = Find(l, QStringLiteral("Insufisant"));
    ASSERT_NE(red, nullptr);
    // 1576889 is 0x180FB9, with red in the low byte: 0xB9 is 185 red, 0x0F is 15 green and 0x18 is
    // 24 blue. Likewise 6057877 gives 149, 111, 92.
    EXPECT_EQ(red->colour, 1576889u);
    EXPECT_EQ(ColorOf(red->colour), QColor(185, 15, 24));
    const MarkupRun* after = Find(l, QStringLiteral("(1.500 "));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->colour, 0u);  // "/color" returns to the base colour
    EXPECT_EQ(ColorOf(6057877), QColor(149, 111, 92));
}

TEST(Markup, String161IndentsByFourSpaceWidths) {
    const MarkupLayout l = Lay(UiString(161), 400, 100);
    const MarkupRun* votre = Find(l, QStringLiteral("Votre "));
    ASSERT_NE(votre, nullptr);
    CMLogFont big = kBase;
    big.height = -16;
    EXPECT_EQ(votre->font, big);
    EXPECT_EQ(votre->colour, 6057877u);
    const QFontMetrics fm(big.ToQFont());
    // Four spaces of the 16-pixel font, after the one-pixel left margin.
    EXPECT_EQ(votre->pos.x(), 1 + 4 * fm.horizontalAdvance(QLatin1Char(' ')));
    EXPECT_EQ(votre->pos.y(), LineHeight(kBase));
    // Four one-space runs before it, each a space wide in the 16-pixel font.
    int spaces = 0;
    for (const MarkupRun& r : l.runs) {
        if (&r == votre) break;
        EXPECT_EQ(r.text, QStringLiteral(" "));
        EXPECT_EQ(r.width, fm.horizontalAdvance(QLatin1Char(' ')));
        ++spaces;
    }
    EXPECT_EQ(spaces, 4);
}

TEST(Markup, OverflowEndsWithAnEllipsis) {
    const int h = LineHeight(kBase);
    // Room for two lines of a long text: the word that does not fit on the last line is cut.
    const MarkupLayout l =
        Lay(QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda"), 80,
            2 * h + 2);
    ASSERT_TRUE(l.stopped);
    const MarkupRun& last = l.runs.back();
    EXPECT_TRUE(last.elided);
    EXPECT_TRUE(last.text.endsWith(QStringLiteral("..."))) << last.text.toStdString();
    // The cut word plus "..." ends exactly at the right edge of 80.
    EXPECT_EQ(last.pos.x() + last.width, 80);
    EXPECT_EQ(last.pos.y(), h);
    for (const MarkupRun& r : l.runs) EXPECT_LE(r.pos.y(), h);

    // A "br" without room for another line draws "..." and stops.
    const MarkupLayout br = Lay(QStringLiteral("first<br>second"), 200, h + 4);
    ASSERT_TRUE(br.stopped);
    EXPECT_EQ(br.runs.back().text, QStringLiteral("..."));
    EXPECT_EQ(br.runs.back().pos.y(), 0);
    EXPECT_EQ(Find(br, QStringLiteral("second ")), nullptr);
    // With room it is a line break.
    const MarkupLayout roomy = Lay(QStringLiteral("first<br>second"), 200, 3 * h + 5);
    EXPECT_FALSE(roomy.stopped);
    EXPECT_EQ(Find(roomy, QStringLiteral("second "))->pos, QPoint(1, h));
}

TEST(Markup, HugeOrNegativeSizesStayDrawable) {
    // Values at and beyond the int range must still give a pixel size from 1 to kMaxFontPixels.
    for (const char* text :
         {"<size 2147483647>x", "<size 99999999999999>x", "<size -2147483648>x"}) {
        const MarkupLayout l = Lay(QString::fromLatin1(text));
        const MarkupRun* x = Find(l, QStringLiteral("x "));
        ASSERT_NE(x, nullptr) << text;
        const QFontInfo info(x->font.ToQFont());
        EXPECT_GE(info.pixelSize(), 1) << text;
        EXPECT_LE(info.pixelSize(), kMaxFontPixels) << text;
    }
}

TEST(Markup, WordsWrapWithLineSpacing) {
    const int h = LineHeight(kBase);
    const MarkupLayout l = Lay(QStringLiteral("one two three four five six seven"), 70, 200, 5);
    int lines = 0;
    for (const MarkupRun& r : l.runs) {
        // With spacing 5, each line starts a multiple of h+5 down, and a run at x 1 begins a line.
        EXPECT_EQ(r.pos.y() % (h + 5), 0);
        if (r.pos.x() == 1) ++lines;
    }
    EXPECT_GT(lines, 1);
}

TEST(Markup, ControlRendersItsLayout) {
    UiApp();
    CMStatic s;
    s.resize(300, 60);
    s.SetType(CMStatic::Markup);
    s.SetWindowText(QStringLiteral("<b>Hi</b> there"));
    const MarkupLayout l = s.Layout();
    ASSERT_EQ(l.runs.size(), 3);
    EXPECT_EQ(l.runs[0].text, QStringLiteral("Hi"));
    EXPECT_EQ(l.runs[0].font.weight, 700);
    // The space after the closing tag is drawn on its own, in the base weight.
    EXPECT_EQ(l.runs[1].text, QStringLiteral(" "));
    EXPECT_EQ(l.runs[1].font.weight, 0);
    EXPECT_EQ(l.runs[1].pos.x(), 1 + l.runs[0].width);
    EXPECT_EQ(l.runs[2].text, QStringLiteral("there "));
    // Something dark is drawn where the first word is.
    const QImage img = s.grab().toImage();
    // Looks for a pixel darker than gray 100 inside the first run's box.
    bool ink = false;
    for (int x = 1; x < 1 + l.runs[0].width && !ink; ++x)
        for (int y = 0; y < l.runs[0].height && !ink; ++y) ink = qGray(img.pixel(x, y)) < 100;
    EXPECT_TRUE(ink);
}

}  // namespace
