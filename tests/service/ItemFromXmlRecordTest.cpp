// The title XML of every catalogue title, served by the service, read by the
// program's own reader into a complete download record.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "automation/ItemFromXml.h"
#include "service/ServiceDocuments.h"
#include "store/CDM.h"
#include "tests/support/TestEnv.h"

class ItemFromXmlRecordTest : public TestEnv {};

// For every embedded catalogue title, the XML is built in process from the same base URL that the
// expected URLs use, so no server is contacted. Slots 0, 1 and 2 must hold the poster, film and
// subtitles URLs, and each Alternative<n>-1 value must hold the alternate form of that slot's URL.
TEST_F(ItemFromXmlRecordTest, EveryTitleGivesACompleteRecord) {
    const QString base = QStringLiteral("http://127.0.0.1:8180");
    auto dm = std::make_unique<CDM>();
    // Initialize returns 0 on success, the same convention AddDownload follows.
    ASSERT_EQ(dm->Initialize(), 0);
    for (const service::CatalogueTitle& t : service::Catalogue::Embedded().Titles()) {
        SCOPED_TRACE(t.vtiId.toStdString());
        ASSERT_EQ(dm->AddDownload(t.vtiId), 0);
        const QString xml = QString::fromUtf8(service::ServiceDocuments::TitleXml(base, t));
        ASSERT_EQ(ItemFromXml(*dm, t.vtiId, t.vhiId, xml), kItemComplete);
        EXPECT_EQ(dm->GetFile(t.vtiId, 0), service::ServiceDocuments::PosterUrl(base, t));
        EXPECT_EQ(dm->GetFile(t.vtiId, 1), service::ServiceDocuments::FilmUrl(base, t));
        EXPECT_EQ(dm->GetFile(t.vtiId, 2), service::ServiceDocuments::SubtitlesUrl(base, t));
        EXPECT_EQ(dm->GetDownloadValue(t.vtiId, QStringLiteral("Alternative0-1")),
                  service::ServiceDocuments::PosterUrl(base, t, true));
        EXPECT_EQ(dm->GetDownloadValue(t.vtiId, QStringLiteral("Alternative1-1")),
                  service::ServiceDocuments::FilmUrl(base, t, true));
        EXPECT_EQ(dm->GetDownloadValue(t.vtiId, QStringLiteral("Alternative2-1")),
                  service::ServiceDocuments::SubtitlesUrl(base, t, true));
        EXPECT_EQ(dm->GetDownloadValue(t.vtiId, QStringLiteral("Title")), t.title);
        EXPECT_EQ(dm->GetDownloadValue(t.vtiId, QStringLiteral("Titid")), t.titId);
        EXPECT_EQ(dm->GetDownloadValue(t.vtiId, QStringLiteral("Vhi_id")), t.vhiId);
        // The flag is stored as the text "true" or "false", not as a number.
        EXPECT_EQ(dm->GetDownloadValue(t.vtiId, QStringLiteral("Adult")),
                  t.adult ? QStringLiteral("true") : QStringLiteral("false"));
        EXPECT_EQ(dm->GetDownloadValue(t.vtiId, QStringLiteral("SiteUrl")),
                  service::ServiceDocuments::SiteUrl(base, t));
        // The description is the title's details fragment decoded as UTF-8, compared whole.
        EXPECT_EQ(dm->GetDownloadValue(t.vtiId, QStringLiteral("Description")),
                  QString::fromUtf8(service::ServiceDocuments::DetailsFragment(t)));
    }
}
