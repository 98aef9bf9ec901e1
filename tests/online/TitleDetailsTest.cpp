// The title-details text built from a film's description.
#include <gtest/gtest.h>

#include "online/CNetAccess.h"
#include "online/TitleDetails.h"
#include "store/CDM.h"
#include "store/DownloadListKeys.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"

namespace {

// Texts other than the defaults, for three ids only; any other id gives an empty string.
class OtherTexts : public IDetailsTexts {
public:
    QString Text(int id) const override {
        switch (id) {
            case kYearTemplate:
                return QStringLiteral("[%s]");
            case kDirectorsLabel:
                return QStringLiteral("por ");
            case kActorsLabel:
                return QStringLiteral("con ");
            default:
                return {};
        }
    }
};

}  // namespace

class TitleDetailsTest : public TestEnv {};

TEST_F(TitleDetailsTest, FragmentsBecomeMarkup) {
    struct Case {
        const char* description;
        const char* french;
        bool logged;
    };
    // Year comes first and synopsis last whatever their order in the description; names are joined
    // with a comma and space, an empty name still adds its separator, a section present without
    // names gives just its line break, the CDATA synopsis keeps its markup, and the year's own %s
    // and %d come out unchanged with &amp; still escaped.
    const std::vector<Case> cases = {
        {"<year>2001</year><directors><director>A</director><director>B</director></directors>"
         "<actors><actor>C</actor></actors><synopsis><![CDATA[Un <b>film</b>]]></synopsis>",
         "<b>2001</b><br><b>de : </b>A, B<br><b>avec : </b>C<br>Un <b>film</b>", false},
        {"<synopsis>S</synopsis><actors><actor>C</actor><actor/></actors><year>1999</year>",
         "<b>1999</b><br><b>avec : </b>C, <br>S", false},
        {"<directors></directors><actors><name>x</name></actors>", "<br><br>", false},
        {"<year>%s %d &amp;</year>", "<b>%s %d &amp;</b><br>", false},
        {"", "", false},
        {"Just a plain description.", "", true},
        {"<year>1999</year><actors><actor>X</actor>", "<b>1999</b><br>", true},
    };
    for (const Case& c : cases) {
        // Counts log lines before the call, so only those this case writes are checked.
        const int before = static_cast<int>(LogMessages().size());
        EXPECT_EQ(BuildTitleDetails(QString::fromUtf8(c.description), DefaultDetailsTexts()),
                  QString::fromUtf8(c.french))
            << c.description;
        const QStringList log = LogMessages().mid(before);
        EXPECT_EQ(log.size(), c.logged ? 1 : 0) << c.description;
        // Text that is not XML gives nothing; a document cut short keeps what was read before the
        // error; either way one parser error is logged.
        if (c.logged) {
            EXPECT_TRUE(log.value(0).startsWith(QStringLiteral("[UpdateDetails]Parser error : ")));
        }
    }
    // With other texts the year goes through its template in place of %s and the labels are the
    // given ones, while each name list still ends in <br>.
    EXPECT_EQ(BuildTitleDetails(QStringLiteral("<year>2001</year><directors><director>A</director>"
                                               "</directors><actors><actor>C</actor></actors>"),
                                OtherTexts()),
              QStringLiteral("[2001]por A<br>con C<br>"));
}

TEST_F(TitleDetailsTest, UpdateDetailsReadsTheFilmsDescription) {
    EXPECT_EQ(CNetAccess::UpdateDetails(QStringLiteral("F")), QString());  // no manager
    // Once a manager holds download F with a description, UpdateDetails builds the default details
    // from that description.
    CDM dm;
    ASSERT_EQ(dm.Initialize(), 0);
    ASSERT_EQ(dm.AddDownload(QStringLiteral("F")), 0);
    dm.SetDownloadValue(QStringLiteral("F"), listkey::Description,
                        QStringLiteral("<year>2004</year><synopsis>S</synopsis>"));
    EXPECT_EQ(CNetAccess::UpdateDetails(QStringLiteral("F")), QStringLiteral("<b>2004</b><br>S"));
}
