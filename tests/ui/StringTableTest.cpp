/*
 * Checks the French, Spanish and Dutch string tables against each other, and checks the
 * interface-language functions that read them. Every identifier in the range must exist and be
 * non-empty in all three languages. Each translation must keep French's placeholders, mark-up tags
 * and newline count. A fixed set of texts, the language setting, the count-line format and the
 * error-code mapping are pinned to exact values.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/base/Language.h"
#include "ui/strings/StringTable.h"

namespace {

// The placeholders and mark-up tags of a text, in order.
QStringList Skeleton(const QString& text) {
    // Matches printf conversions, with an optional precision, and angle-bracket tags. For "Tienes
    // %d vídeos (%.3f %s)" it yields %d, %.3f and %s in that order, so a translation that reorders
    // or drops one fails the comparison.
    static const QRegularExpression re(QStringLiteral(R"(%(\.\d+)?[a-zA-Z%]|<[^<>]*>)"));
    QStringList out;
    for (auto it = re.globalMatch(text); it.hasNext();) out << it.next().captured(0);
    return out;
}

TEST(StringTable, EveryIdentifierInEveryLanguageWithTheSamePlaceholdersAndMarkup) {
    // French is the reference for each identifier, and Spanish and Dutch are compared with it.
    // ASSERT stops the test at the first missing text, because dereferencing an empty optional
    // would be invalid.
    for (int id = kFirstStringId; id <= kLastStringId; ++id) {
        const auto fr = LoadString(id, kLangFrench);
        ASSERT_TRUE(fr.has_value()) << id;
        EXPECT_FALSE(fr->isEmpty()) << id;
        for (int lang : {kLangSpanish, kLangDutch}) {
            const auto other = LoadString(id, lang);
            ASSERT_TRUE(other.has_value()) << id << " in " << lang;
            EXPECT_FALSE(other->isEmpty()) << id << " in " << lang;
            EXPECT_EQ(Skeleton(*fr), Skeleton(*other)) << id << " in " << lang;
            // Equal newline counts keep multi-line texts laid out the same in every language.
            EXPECT_EQ(fr->count(QLatin1Char('\n')), other->count(QLatin1Char('\n')))
                << id << " in " << lang;
        }
    }
    // Identifiers just outside the range give no value in any carried language. Identifier 101 is
    // the same name in all of them.
    for (int lang : StringLanguages()) {
        EXPECT_FALSE(LoadString(kFirstStringId - 1, lang).has_value());
        EXPECT_FALSE(LoadString(kLastStringId + 1, lang).has_value());
        EXPECT_EQ(LoadString(101, lang), QStringLiteral("Tavagent"));
    }
}

TEST(StringTable, TextsAsGiven) {
    struct Row {
        int id, lang;
        const char* text;
    };
    // The expected texts keep their exact spacing: non-breaking spaces around %s, doubled spaces
    // and a space before a newline. Both 1036 and 12 give French texts here.
    const Row rows[] = {
        {115, 1036, "Téléchargement de «\u00a0%s\u00a0» terminé"},
        {164, 12, "Si vous n’avez pas de code PARENTAL"},
        {183, 12, "Découvrez  \n également :"},
        {161, 12, "<br><size 16><color 6057877>    Votre code parental : </color></size>"},
        {102, 1034, "Lector de vídeo por demanda"},
        {104, 1034, "Descarga en curso a %d KB/s"},
        {139, 1034, "MIS VÍDEOS"},
        {142, 1034, "Fin de sesión del Administrador de vídeo"},
        {151, 1034, "Ilimitado"},
        {152, 1034, "días"},
        {153, 1034, "Ha caducado"},
        {176, 1034, "Tienes %d vídeos (%.3f %s)"},
        {102, 1043, "Videolezer op aanvraag"},
        {104, 1043, "Download in uitvoering. Snelheid: %d Kb/sec."},
        {139, 1043, "MIJN  VIDEO'S"},
        {142, 1043, "Videobeheer sluiten"},
        {151, 1043, "Onbeperkt"},
        {152, 1043, "dagen"},
        {153, 1043, "Verlopen"},
        {176, 1043, "U hebt %d video's (%.3f %s)"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(LoadString(r.id, r.lang), QString::fromUtf8(r.text)) << r.id << "/" << r.lang;
    // This text keeps CR LF line breaks, not bare newlines.
    EXPECT_TRUE(LoadString(213, 12)->contains(QStringLiteral("\r\n- Votre")));
    // A language that is not carried gives no value rather than falling back to another table.
    EXPECT_FALSE(LoadString(101, 9).has_value());  // no English table
}

TEST(StringTable, LanguageSettingSelectsOnlyTheFrenchTable) {
    // The setting returns 0 when it is applied and -1 when it is refused. After a refusal,
    // UiLanguage and UiString still answer in French.
    EXPECT_EQ(ApplyLanguageSetting(QStringLiteral("1036")), 0);
    EXPECT_EQ(UiLanguage(), kLangFrench);
    EXPECT_EQ(UiString(140), QStringLiteral("OPTION"));
    // Spanish is carried but not selectable: the setting changes nothing.
    EXPECT_EQ(ApplyLanguageSetting(QStringLiteral("1034")), -1);
    EXPECT_EQ(UiLanguage(), kLangFrench);
    EXPECT_EQ(UiString(151), QString::fromUtf8("Illimité"));
    // An identifier outside the table gives an empty string.
    EXPECT_EQ(UiString(99), QString());
}

TEST(StringTable, CountLineFormatsInEveryLanguage) {
    for (int lang : StringLanguages()) {
        const QString unit = *LoadString(144, lang);
        const QString line = QString::asprintf(LoadString(176, lang)->toUtf8().constData(), 3, 2.5,
                                               unit.toUtf8().constData());
        EXPECT_TRUE(line.contains(QStringLiteral("3"))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("(2.500 ") + unit + QStringLiteral(")")))
            << line.toStdString();
    }
}

TEST(StringTable, ErrorCodesMapToTheirMessages) {
    struct Row {
        int code, id;
    };
    // Codes with no message of their own, including 0 and a negative code, map to 133.
    const Row rows[] = {{1001, 116},  {1002, 117},  {1003, 118},  {1004, 119},  {1005, 119},
                        {1011, 119},  {1007, 120},  {1008, 121},  {1012, 121},  {2001, 132},
                        {10001, 122}, {10002, 123}, {10003, 124}, {10007, 125}, {10017, 125},
                        {10008, 126}, {10018, 126}, {10009, 127}, {10019, 127}, {10011, 128},
                        {10012, 129}, {10013, 130}, {10014, 130}, {10020, 131}, {0, 133},
                        {1006, 133},  {1009, 133},  {1010, 133},  {10004, 133}, {10010, 133},
                        {10015, 133}, {10016, 133}, {-5, 133}};
    for (const Row& r : rows) EXPECT_EQ(ErrorStringId(r.code), r.id) << r.code;
    // An empty setting still selects French, which the exact French message then confirms.
    ApplyLanguageSetting(QString());
    EXPECT_EQ(ErrorMessage(10002), QStringLiteral("Le protocole n'est pas HTTP"));
}

}  // namespace
