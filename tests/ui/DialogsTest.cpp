/*
 * Tests the message dialog CMsgDlg and the language dialog CMsgLangDlg against one shared UiApp
 * instance. Each test builds dialogs and drives them with QTest key and mouse events. It reads the
 * outcome from the QDialog::finished signal, the visibility, and the accessors for buttons, text
 * controls and combo boxes. Most tests are tables of cases looped over dialog type numbers.
 * CMsgBaseDlg::OpenCount is one static counter that both dialog classes move. The language tests
 * need the language setting to resolve to French first, because the expected language names are
 * French.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QTest>
#include <memory>

#include "tests/ui/UiTestApp.h"
#include "ui/CMButton.h"
#include "ui/CMComboBox.h"
#include "ui/CMStatic.h"
#include "ui/CMsgDlg.h"
#include "ui/CMsgLangDlg.h"
#include "ui/strings/StringTable.h"

namespace {

// EnterOnSecond moves the focus to the second button before Return, so Return goes to that button
// and not to the default one: for type 1, Enter gives 6 and EnterOnSecond gives 7.
enum class Act { Enter, EnterOnSecond, Escape, ClickFirst, ClickSecond, ClickOk };

TEST(MsgDlg, ResultsByTypeKeyAndButton) {
    UiApp();
    struct Case {
        int type;
        Act act;
        int result;  // -1: the dialog stays open
    };
    // Type 0 finishes with 1 on Return or OK and with 2 on Escape. Types 1, 3 and 4 finish with 6
    // or 7 for the first or second button and with 2 on Escape. Return leaves types 2, 3 and 4
    // open, and type 2 also ignores Escape.
    const Case cases[] = {
        {0, Act::Enter, 1},       {0, Act::Escape, 2},        {0, Act::ClickOk, 1},
        {1, Act::Enter, 6},       {1, Act::EnterOnSecond, 7}, {1, Act::Escape, 2},
        {1, Act::ClickFirst, 6},  {1, Act::ClickSecond, 7},   {2, Act::Escape, -1},
        {2, Act::Enter, -1},      {3, Act::Enter, -1},        {3, Act::ClickFirst, 6},
        {3, Act::ClickSecond, 7}, {3, Act::Escape, 2},        {4, Act::Enter, -1},
        {4, Act::ClickFirst, 6},  {4, Act::ClickSecond, 7},   {4, Act::Escape, 2},
    };
    for (const Case& c : cases) {
        CMsgDlg dlg(nullptr, QStringLiteral("Caption"), QStringLiteral("Message"), c.type);
        // Starting at -1 lets a dialog that never emits finished match a result of -1. The lambda
        // captures by reference, and the connection ends when dlg is destroyed at the end of the
        // iteration.
        int finished = -1;
        QObject::connect(&dlg, &QDialog::finished, [&](int r) { finished = r; });
        dlg.show();
        // Key and mouse events are only delivered reliably once the window is exposed, and ASSERT
        // stops the test rather than misreading every case.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        switch (c.act) {
            case Act::Enter:
                QTest::keyClick(&dlg, Qt::Key_Return);
                break;
            case Act::EnterOnSecond:
                dlg.Button(CMsgDlg::IdSecond)->setFocus();
                QTest::keyClick(&dlg, Qt::Key_Return);
                break;
            case Act::Escape:
                QTest::keyClick(&dlg, Qt::Key_Escape);
                break;
            case Act::ClickFirst:
                QTest::mouseClick(dlg.Button(CMsgDlg::IdFirst), Qt::LeftButton);
                break;
            case Act::ClickSecond:
                QTest::mouseClick(dlg.Button(CMsgDlg::IdSecond), Qt::LeftButton);
                break;
            case Act::ClickOk:
                QTest::mouseClick(dlg.Button(CMsgDlg::IdOk), Qt::LeftButton);
                break;
        }
        EXPECT_EQ(finished, c.result) << "type " << c.type << " act " << int(c.act);
        // A finished dialog must have hidden itself, and one that stays open must still be
        // visible.
        EXPECT_EQ(dlg.isVisible(), c.result == -1) << "type " << c.type;
    }
}

TEST(MsgDlg, LayoutByType) {
    UiApp();
    struct Case {
        int type;
        QList<int> ids;
        QList<int> texts;
        bool header, message;
        QRect headerRect;
    };
    // Type 2 has no buttons and no header. Type 3 has no message control, and its header grows
    // from 20 to 37 pixels high to use the space.
    const Case cases[] = {
        {0, {116}, {172}, true, true, QRect(10, 23, 295, 20)},
        {1, {119, 120}, {170, 171}, true, true, QRect(10, 23, 295, 20)},
        {2, {}, {}, false, true, {}},
        {3, {119, 120}, {173, 174}, true, false, QRect(10, 23, 295, 37)},
        {4, {119, 120}, {197, 198}, true, true, QRect(10, 23, 295, 20)},
    };
    for (const Case& c : cases) {
        CMsgDlg dlg(nullptr, QStringLiteral("C"), QStringLiteral("M"), c.type,
                    QStringLiteral("extra"));
        // Every type gets the same fixed size and the same window title, whatever caption is
        // passed.
        EXPECT_EQ(dlg.size(), QSize(318, 128));
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("KOVAL Rivad Ovazezu"));
        ASSERT_EQ(dlg.Buttons().size(), c.ids.size()) << c.type;
        for (int i = 0; i < c.ids.size(); ++i) {
            // Button looks up by id and may return null, so it is asserted before its text is
            // read.
            ASSERT_NE(dlg.Button(c.ids[i]), nullptr) << c.type;
            EXPECT_EQ(dlg.Button(c.ids[i])->text(), UiString(c.texts[i])) << c.type;
        }
        EXPECT_EQ(dlg.HeaderControl() != nullptr, c.header) << c.type;
        EXPECT_EQ(dlg.MessageControl() != nullptr, c.message) << c.type;
        if (c.header) {
            EXPECT_EQ(dlg.HeaderControl()->geometry(), c.headerRect) << c.type;
            EXPECT_EQ(dlg.HeaderControl()->LogFont().height, -13);
            EXPECT_EQ(dlg.HeaderControl()->Format(), 0x48810u);
        }
        if (c.message) {
            EXPECT_EQ(dlg.MessageControl()->geometry(), QRect(5, 46, 305, 44));
            EXPECT_EQ(dlg.MessageControl()->Format(), 0x48811u);
            EXPECT_EQ(dlg.MessageControl()->WindowText(), QStringLiteral("M"));
        }
    }
    // Even with an empty caption and message, type 1 lays out two buttons. The first is 40 wide at
    // x 200 and the second 44 wide at x 260, ending at x 304.
    CMsgDlg one(nullptr, {}, {}, 1);
    EXPECT_EQ(one.Button(119)->geometry(), QRect(200, 93, 40, 20));
    EXPECT_EQ(one.Button(120)->geometry(), QRect(260, 93, 44, 20));
}

TEST(MsgDlg, TypeTwoStartsItsWorkWhenShown) {
    UiApp();
    CMsgDlg dlg(nullptr, {}, UiString(157), 2);
    int starts = 0;
    // The start callback receives the dialog itself.
    dlg.SetStart([&](CMsgDlg* d) {
        ++starts;
        EXPECT_EQ(d, &dlg);
    });
    dlg.show();
    dlg.hide();
    // Showing again after a hide must not call the start callback a second time.
    dlg.show();
    EXPECT_EQ(starts, 1);
}

TEST(MsgDlg, OpenCountFollowsLifetimes) {
    UiApp();
    // The counter is static and other dialogs may already be alive, so only changes relative to
    // base are checked.
    const int base = CMsgBaseDlg::OpenCount();
    auto first = std::make_unique<CMsgDlg>(nullptr, QStringLiteral("a"), QStringLiteral("b"), 0);
    EXPECT_EQ(CMsgBaseDlg::OpenCount(), base + 1);
    {
        CMsgLangDlg second(nullptr, QStringLiteral("c"), {QStringLiteral("fr-fr")}, {});
        EXPECT_EQ(CMsgBaseDlg::OpenCount(), base + 2);
    }
    EXPECT_EQ(CMsgBaseDlg::OpenCount(), base + 1);
    first.reset();
    EXPECT_EQ(CMsgBaseDlg::OpenCount(), base);
}

TEST(LangDlg, SubtitleChoiceFollowsTheAudioLanguage) {
    UiApp();
    // An empty setting must succeed with 0 and leave the default locale French.
    ASSERT_EQ(ApplyLanguageSetting(QString()), 0);
    ASSERT_EQ(QLocale().language(), QLocale::French);
    struct Case {
        QStringList audio, subtitles;
        int audioSelect;        // audio entry chosen before OK
        QString firstSubtitle;  // first entry of the subtitle box ("" when empty)
        int subtitleCount;
        int subtitleIndex;
        bool audioEnabled;
    };
    const QString none = UiString(226);
    // One audio entry leaves the audio box disabled. An empty subtitle list gives an empty box and
    // index -1. When the chosen audio is French, the "none" string comes first.
    const Case cases[] = {
        {{"fr-fr"}, {"fr-fr", "en-us"}, 0, none, 3, 0, false},
        {{"en-us"}, {"fr-fr", "en-us"}, 0, QStringLiteral("français"), 2, 1, false},
        {{"fr-fr"}, {}, 0, QString(), 0, -1, false},
        {{"en-us", "fr-fr"}, {"nl-nl"}, 1, none, 2, 0, true},
        {{"fr-fr", "en-us"}, {"nl-nl"}, 1, QStringLiteral("Nederlands"), 1, 1, true},
    };
    for (const Case& c : cases) {
        CMsgLangDlg dlg(nullptr, UiString(223), c.audio, c.subtitles);
        // The subtitle box depends on the selected audio: the last two cases share subtitles but
        // select French or English audio and expect different boxes.
        dlg.AudioBox()->setCurrentIndex(c.audioSelect);
        EXPECT_EQ(dlg.AudioBox()->isEnabled(), c.audioEnabled);
        EXPECT_EQ(dlg.SubtitleBox()->count(), c.subtitleCount) << c.audio.join(',').toStdString();
        EXPECT_EQ(dlg.SubtitleBox()->itemText(0), c.firstSubtitle)
            << c.audio.join(',').toStdString();
        int finished = -1;
        QObject::connect(&dlg, &QDialog::finished, [&](int r) { finished = r; });
        dlg.show();
        // OK finishes with 1, and AudioIndex and SubtitleIndex are read after the dialog closed.
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(dlg.AudioIndex(), c.audioSelect);
        EXPECT_EQ(dlg.SubtitleIndex(), c.subtitleIndex) << c.audio.join(',').toStdString();
    }
}

TEST(LangDlg, NativeNamesAndRawTags) {
    UiApp();
    EXPECT_EQ(CMsgLangDlg::LanguageName(QStringLiteral("nl-nl")), QStringLiteral("Nederlands"));
    // Only the prefix of the Spanish name is checked.
    EXPECT_TRUE(CMsgLangDlg::LanguageName(QStringLiteral("es-es"))
                    .startsWith(QString::fromUtf8("español")));
    // An unknown tag comes back unchanged, and an empty tag comes back empty.
    EXPECT_EQ(CMsgLangDlg::LanguageName(QStringLiteral("xx-yy")), QStringLiteral("xx-yy"));
    EXPECT_EQ(CMsgLangDlg::LanguageName(QString()), QString());
    // A tag with no known name is listed raw, and an empty subtitle list shows string 209.
    CMsgLangDlg dlg(nullptr, QStringLiteral("c"), {QStringLiteral("qq")}, {});
    EXPECT_EQ(dlg.AudioBox()->itemText(0), QStringLiteral("qq"));
    EXPECT_EQ(dlg.SubtitleBox()->ShownText(), UiString(209));
    int finished = -1;
    QObject::connect(&dlg, &QDialog::finished, [&](int r) { finished = r; });
    dlg.show();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_EQ(finished, 2);
}

}  // namespace
