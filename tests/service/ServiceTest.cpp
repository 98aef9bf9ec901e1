// The service over HTTP: files with byte ranges, the title XML, unknown titles
// and malformed queries, reports, recommendations, pages, the partner file and
// the folder it keeps to.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <thread>

#include "app/base/PartnerConfig.h"
#include "service/LicenceIssuer.h"
#include "tests/service/ServiceFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace {

// Parses the shared catalogue once, on first use. If parsing fails, qFatal aborts the whole test
// binary, because every service test needs it.
const service::Catalogue& Small() {
    static const service::Catalogue c = [] {
        service::Catalogue out;
        QString why;
        if (!service::Catalogue::Parse(SmallCatalogueJson(), out, &why))
            qFatal("%s", qPrintable(why));
        return out;
    }();
    return c;
}

// Returns an empty array when the file cannot be opened. The callers' size and emptiness checks
// then fail on it.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Starts a fresh RunningService in its own folder before each test. A start failure that mentions
// ffmpeg skips the test, and any other failure fails it. Subclasses change the service by
// overriding Options.
class ServiceTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        m_folder = Path(QStringLiteral("service"));
        m_service = std::make_unique<RunningService>(m_folder, Small(), Options());
        if (!m_service->Ok() && m_service->Why().contains(QLatin1String("ffmpeg")))
            GTEST_SKIP() << m_service->Why().toStdString();
        ASSERT_TRUE(m_service->Ok()) << m_service->Why().toStdString();
    }
    void TearDown() override {
        // Stops the service and joins its thread before the base class tear-down runs.
        m_service.reset();
        TestEnv::TearDown();
    }
    // Sets only the partner file path. The folder comes from the RunningService constructor, which
    // also forces the port to 0.
    virtual service::ServiceOptions Options() {
        service::ServiceOptions o;
        o.partnerFile = Path(QStringLiteral("service/partner.ini"));
        return o;
    }
    // The path on disk where the service keeps a film or subtitle file, matched against what it
    // serves.
    QString Film(const char* name) const {
        return m_folder + QStringLiteral("/films/") + QLatin1String(name);
    }

    QString m_folder;
    std::unique_ptr<RunningService> m_service;
};

// Pieces fetched with ranges, one after the other as a resumed download does,
// give the file byte for byte; every path of a file (film, subtitles, poster,
// mirror) serves the same bytes.
TEST_F(ServiceTest, RangesAreByteExactAndResumable) {
    auto client = m_service->Client();
    const QByteArray film = ReadAll(Film("501.wmv"));
    // More than 10000 bytes keeps the cut points below in increasing order, because 4096 is then
    // under half the size.
    ASSERT_GT(film.size(), 10000);
    const std::string size = std::to_string(film.size());

    auto whole = Get(client, "/films/501.wmv");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(QByteArray::fromStdString(whole->body), film);
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

    QByteArray resumed;
    // Consecutive cuts give adjacent ranges. For a 20000-byte film the requests are 0-0, 1-4094,
    // 4095-4095, 4096-9999, 10000-19998 and an open 19999-. Any range with to below from is
    // skipped.
    const qsizetype cuts[] = {0, 1, 4095, 4096, film.size() / 2, film.size() - 1};
    for (size_t i = 0; i < std::size(cuts); ++i) {
        const qsizetype from = cuts[i];
        const qsizetype to = i + 1 < std::size(cuts) ? cuts[i + 1] - 1 : film.size() - 1;
        if (to < from) continue;
        // Only the last piece is left open-ended, which checks that an open range still reports
        // the final byte in Content-Range.
        const std::string range = "bytes=" + std::to_string(from) + "-" +
                                  (i + 1 < std::size(cuts) ? std::to_string(to) : "");
        auto r = Get(client, "/films/501.wmv", {{"Range", range}});
        ASSERT_TRUE(r) << range;
        EXPECT_EQ(r->status, 206) << range;
        EXPECT_EQ(r->get_header_value("Content-Range"),
                  "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + size);
        resumed += QByteArray::fromStdString(r->body);
    }
    // Joining the pieces must give the file exactly, so any overlap or gap between ranges shows up
    // here.
    EXPECT_EQ(resumed, film);

    // A suffix range must return the final 100 bytes.
    auto tail = Get(client, "/films/501.wmv", {{"Range", "bytes=-100"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(QByteArray::fromStdString(tail->body), film.right(100));

    struct Path {
        const char* url;
        QString file;
    };
    const Path same[] = {
        {"/mirror/films/501.wmv", Film("501.wmv")},
        {"/films/501_SMI.smi", Film("501_SMI.smi")},
        {"/mirror/films/501_SMI.smi", Film("501_SMI.smi")},
        {"/posters/501.jpg", m_folder + QStringLiteral("/posters/501.jpg")},
        {"/mirror/posters/501.jpg", m_folder + QStringLiteral("/posters/501.jpg")},
    };
    for (const Path& p : same) {
        // The client offers gzip and deflate, yet every path must return the bytes on disk with no
        // Content-Encoding.
        auto r = Get(client, p.url, {{"Accept-Encoding", "gzip, deflate"}});
        ASSERT_TRUE(r) << p.url;
        EXPECT_EQ(r->status, 200) << p.url;
        const QByteArray expected = ReadAll(p.file);
        EXPECT_FALSE(expected.isEmpty()) << p.url;
        EXPECT_EQ(QByteArray::fromStdString(r->body), expected) << p.url;
        EXPECT_FALSE(r->has_header("Content-Encoding")) << p.url;
    }
    // The stored poster begins with the JPEG start-of-image marker.
    EXPECT_TRUE(ReadAll(m_folder + QStringLiteral("/posters/501.jpg")).startsWith("\xFF\xD8"));
}

TEST_F(ServiceTest, RangePastTheEndIs416) {
    auto client = m_service->Client();
    const qint64 size = ReadAll(Film("501.wmv")).size();
    // One range starts exactly at the size and one lies wholly beyond it. Both must get 416 with
    // the total size in Content-Range.
    for (const std::string& range :
         {"bytes=" + std::to_string(size) + "-",
          "bytes=" + std::to_string(size + 10) + "-" + std::to_string(size + 20)}) {
        auto r = Get(client, "/films/501.wmv", {{"Range", range}});
        ASSERT_TRUE(r) << range;
        EXPECT_EQ(r->status, 416) << range;
        EXPECT_EQ(r->get_header_value("Content-Range"), "bytes */" + std::to_string(size));
    }
    // The connection is still good for the next request.
    auto r = Get(client, "/films/501.wmv", {{"Range", "bytes=0-0"}});
    // A one-byte range on the same client shows the connection is still usable after the refusals.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body.size(), 1u);
}

// Unknown titles and malformed queries are refused; nothing is served for them.
TEST_F(ServiceTest, UnknownAndMalformedRequests) {
    auto client = m_service->Client();
    struct Case {
        const char* path;
        int status;
    };
    // Each row targets one check: an empty or missing id, characters outside an id, encoded path
    // traversal, an unknown id, or a wrong extension. The last row shows that duplicate and broken
    // query pairs are tolerated, with the first vtiId used.
    const Case cases[] = {
        {"/GetXmlVodTitle.do?vtiId=999", 404},
        {"/GetXmlVodTitle.do?vtiId=", 400},
        {"/GetXmlVodTitle.do", 400},
        {"/GetXmlVodTitle.do?vtiId=501%27%3Cx", 400},
        {"/GetXmlVodTitle.do?vtiId=..%2F..%2Fetc", 400},
        {"/films/999.wmv", 404},
        {"/films/..%2F501.wmv", 404},
        {"/posters/999.jpg", 404},
        {"/posters/501.jpeg", 404},  // the program asks for .jpg
        {"/licence.do?kid=00000000000000000000000000000000", 404},
        {"/licence.do?kid=", 400},
        {"/licence.do?kid=%00%01", 400},
        {"/GetXmlRecommandation.do?referer=kvplayer&lang=12&vhiId=1&adult=maybe", 400},
        {"/updateVideoManager.do?version=1.0%3Cscript&partner=kv", 400},
        {"/logVodDownloadEndDate.do?vhi_id=", 400},
        {"/logVodMovieViewStartDate.do?vhi_id=%3Cx%3E", 400},
        {"/DMredirect.do?page=nowhere&partner=kv", 404},
        {"/DMredirect.do?page=title&partner=kv&vtiId=999", 404},
        {"/download/inst_vm_kv_9.9.9.9.exe", 404},
        {"/GetXmlVodTitle.do?vtiId=501&vtiId=502&&=&%zz", 200},  // first value counts
    };
    for (const Case& c : cases) {
        auto r = Get(client, c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, c.status) << c.path;
    }
    // Refused requests must record nothing, so the report list is still empty.
    auto reports = Get(client, "/reports");
    ASSERT_TRUE(reports);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(reports->body)).array().size(), 0);
}

// Both reports are kept, with the title they belong to, across a restart.
TEST_F(ServiceTest, ReportsAreKept) {
    {
        // The inner scope drops this client before the service is destroyed.
        auto client = m_service->Client();
        for (const char* path :
             {"/logVodDownloadEndDate.do?vhi_id=901", "/logVodMovieViewStartDate.do?vhi_id=902",
              "/logVodMovieViewStartDate.do?vhi_id=777"}) {
            auto r = Get(client, path);
            ASSERT_TRUE(r) << path;
            EXPECT_EQ(r->status, 200) << path;
        }
    }
    // Recreating the service on the same folder shows the reports were written to disk, not just
    // held in memory.
    m_service.reset();
    m_service = std::make_unique<RunningService>(m_folder, Small(), Options());
    ASSERT_TRUE(m_service->Ok()) << m_service->Why().toStdString();
    auto client = m_service->Client();
    auto r = Get(client, "/reports");
    ASSERT_TRUE(r);
    const QJsonArray all = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).array();
    ASSERT_EQ(all.size(), 3);
    // In the small catalogue, vhi 901 and 902 belong to titles 501 and 502, and 777 matches none.
    // Its vti_id must be JSON null, because a missing key reads as undefined in Qt and would not
    // equal QJsonValue().
    const struct {
        const char* kind;
        const char* vhi;
        QJsonValue vti;
    } expected[] = {{"download-end", "901", QStringLiteral("501")},
                    {"view-start", "902", QStringLiteral("502")},
                    {"view-start", "777", QJsonValue()}};
    // Reports are expected in the order the requests were made, each with a non-empty time.
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = all.at(i).toObject();
        EXPECT_EQ(o.value(QStringLiteral("kind")).toString(), QLatin1String(expected[i].kind));
        EXPECT_EQ(o.value(QStringLiteral("vhi_id")).toString(), QLatin1String(expected[i].vhi));
        EXPECT_EQ(o.value(QStringLiteral("vti_id")), expected[i].vti);
        EXPECT_FALSE(o.value(QStringLiteral("time")).toString().isEmpty());
    }
}

// The served title XML names the service's own files, which are all there.
TEST_F(ServiceTest, TitleXmlNamesServedFiles) {
    auto client = m_service->Client();
    auto xml = Get(client, "/GetXmlVodTitle.do?vtiId=501");
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->status, 200);
    const QString text = QString::fromStdString(xml->body);
    EXPECT_TRUE(text.contains(QString::fromUtf8("<title><![CDATA[Été & hiver]]></title>")))
        << xml->body;
    // BaseUrl carries the port the service actually bound, so the XML must name that port.
    const QString base = m_service->Service().BaseUrl();
    for (const QString& path :
         {QStringLiteral("/films/501.wmv"), QStringLiteral("/films/501_SMI.smi"),
          QStringLiteral("/posters/501.jpg")}) {
        // The subtitle path does not have to appear in the XML, but it must still be served.
        EXPECT_TRUE(text.contains(base + path) || path.endsWith(QLatin1String(".smi")))
            << path.toStdString();
        // HEAD checks that each named file is served without downloading its body.
        auto r = client.Head(path.toStdString());
        ASSERT_TRUE(r) << path.toStdString();
        EXPECT_EQ(r->status, 200) << path.toStdString();
    }
    // The subtitle file holds French and English languages and cues at 0 and 1000.
    const QByteArray sami = ReadAll(Film("501_SMI.smi"));
    EXPECT_TRUE(sami.contains("lang: fr-FR"));
    EXPECT_TRUE(sami.contains("lang: en-US"));
    EXPECT_TRUE(sami.contains("<SYNC Start=0>"));
    EXPECT_TRUE(sami.contains("<SYNC Start=1000>"));
}

// Recommendations of each area, with pictures some of which are named ".jpeg";
// every picture exists under its ".jpg" name.
TEST_F(ServiceTest, Recommendations) {
    auto client = m_service->Client();
    struct Case {
        const char* adult;
        QStringList ids;
    };
    // Matches the small catalogue's adult flags: false lists 501 and 503, and true lists only 502.
    const Case cases[] = {{"false", {QStringLiteral("501"), QStringLiteral("503")}},
                          {"true", {QStringLiteral("502")}}};
    bool sawJpeg = false;
    for (const Case& c : cases) {
        auto r =
            Get(client,
                std::string("/GetXmlRecommandation.do?referer=kvplayer&lang=12&vhiId=901&adult=") +
                    c.adult);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        const QString xml = QString::fromStdString(r->body);
        EXPECT_TRUE(xml.contains(QLatin1String("<recommandations>")));
        EXPECT_EQ(xml.count(QLatin1String("<vod_title>")), c.ids.size());
        for (const QString& id : c.ids)
            EXPECT_TRUE(xml.contains(QStringLiteral("<vti_id>%1</vti_id>").arg(id)));
        // Captures the path after the loopback host and port, so it can be fetched through the
        // same client.
        static const QRegularExpression kPicture(
            QStringLiteral("<imgurl>http://127\\.0\\.0\\.1:\\d+([^<]+)</imgurl>"));
        for (auto it = kPicture.globalMatch(xml); it.hasNext();) {
            QString path = it.next().captured(1);
            // At least one picture across both answers must be named .jpeg, so the renaming below
            // is really exercised.
            sawJpeg = sawJpeg || path.endsWith(QLatin1String(".jpeg"));
            // The .jpeg name itself is refused with 404, so the picture must exist under its .jpg
            // name.
            path.replace(QLatin1String(".jpeg"), QLatin1String(".jpg"));
            auto p = Get(client, path.toStdString());
            ASSERT_TRUE(p);
            EXPECT_EQ(p->status, 200) << path.toStdString();
            EXPECT_EQ(p->get_header_value("Content-Type"), "image/jpeg");
        }
    }
    EXPECT_TRUE(sawJpeg);
}

// The shop lists every title with its poster and both buttons, and its script
// says plainly when the browser gateway is missing; the redirect pages name the
// page asked for; the catalogue lists what pages and scripts need.
TEST_F(ServiceTest, PagesAndCatalogue) {
    auto client = m_service->Client();
    auto shop = Get(client, "/");
    ASSERT_TRUE(shop);
    const QString html = QString::fromStdString(shop->body);
    // Titles are HTML-escaped before the search, so "Été & hiver" is looked for with &amp;.
    for (const service::CatalogueTitle& t : Small().Titles()) {
        EXPECT_TRUE(html.contains(t.title.toHtmlEscaped())) << t.title.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("/posters/%1.jpg").arg(t.vtiId)));
    }
    // Exactly one rent button and one buy button per title.
    EXPECT_EQ(html.count(QLatin1String("data-mode=\"rent\"")), Small().Titles().size());
    EXPECT_EQ(html.count(QLatin1String("data-mode=\"buy\"")), Small().Titles().size());
    // The page must name the gateway's MIME type and carry the French message shown when it is not
    // installed.
    EXPECT_TRUE(html.contains(QLatin1String("application/tavimodlgate")));
    EXPECT_TRUE(html.contains(QString::fromUtf8("n'est pas installée")));

    // Each redirect page must echo its page name inside a code element.
    for (const char* page : {"home", "faq", "lost_adultpwd", "create_adultpwd"}) {
        auto r = Get(client, std::string("/DMredirect.do?page=") + page + "&partner=kv");
        ASSERT_TRUE(r) << page;
        EXPECT_EQ(r->status, 200) << page;
        EXPECT_NE(r->body.find(std::string("<code>") + page + "</code>"), std::string::npos)
            << page;
    }
    // The title page for an existing id answers 200 and mentions Location. An unknown id was
    // already shown to give 404.
    auto title = Get(client, "/DMredirect.do?page=title&partner=kv&vtiId=502&md5AdultPwd=abc");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->status, 200);
    EXPECT_NE(title->body.find("Location"), std::string::npos);

    auto cat = Get(client, "/catalogue.json");
    ASSERT_TRUE(cat);
    const QJsonArray titles = QJsonDocument::fromJson(QByteArray::fromStdString(cat->body))
                                  .object()
                                  .value(QStringLiteral("titles"))
                                  .toArray();
    ASSERT_EQ(titles.size(), 3);
    // Every entry has the listed keys. A trailer has an empty licence URL, and every other rights
    // kind has one on this service's base URL.
    for (const QJsonValue& v : titles) {
        const QJsonObject o = v.toObject();
        for (const char* key : {"vti_id", "vhi_id", "title", "adult", "rights", "licence_url"})
            EXPECT_TRUE(o.contains(QLatin1String(key))) << key;
        const bool trailer =
            o.value(QStringLiteral("rights")).toString() == QLatin1String("trailer");
        const QString licence = o.value(QStringLiteral("licence_url")).toString();
        if (trailer) {
            EXPECT_TRUE(licence.isEmpty());
        } else {
            EXPECT_TRUE(licence.startsWith(m_service->Service().BaseUrl()));
        }
    }
}

// The partner file points the program at the service and allows its host.
TEST_F(ServiceTest, PartnerFile) {
    // The service wrote this file at start, to the path ServiceTest::Options gave it.
    const PartnerConfig c = PartnerConfig::Load(Path(QStringLiteral("service/partner.ini")));
    EXPECT_EQ(c.serviceHost, m_service->Service().BaseUrl());
    EXPECT_EQ(c.downloadHost, QLatin1String("127.0.0.1"));
    EXPECT_EQ(c.webHost, QLatin1String("127.0.0.1"));
    EXPECT_EQ(c.code, QLatin1String("kv"));
    EXPECT_EQ(c.referer, QLatin1String("kvplayer"));
    EXPECT_EQ(c.word, QLatin1String("KOVAL"));
    EXPECT_EQ(c.domains.size(), 4);
    const QByteArray ini = ReadAll(Path(QStringLiteral("service/partner.ini")));
    // The licence key must be 32 characters long. On failure the raw file is printed to show what
    // was written.
    EXPECT_EQ(c.licenceKey.size(), 32) << ini.toStdString();
}

// The same fixture with an offered version configured, so the update answer has something to
// offer.
class ServiceUpdateTest : public ServiceTest {
protected:
    service::ServiceOptions Options() override {
        service::ServiceOptions o = ServiceTest::Options();
        o.offerVersion = QStringLiteral("2.1.0.5");
        return o;
    }
};

TEST_F(ServiceUpdateTest, OffersTheVersionAndItsInstaller) {
    auto client = m_service->Client();
    auto r = Get(client, "/updateVideoManager.do?version=1.0.0.1&partner=kv");
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("<version>2.1.0.5</version>"), std::string::npos);
    const std::string url =
        m_service->Service().BaseUrl().toStdString() + "/download/inst_vm_kv_2.1.0.5.exe";
    EXPECT_NE(r->body.find("<dl_url>" + url + "</dl_url>"), std::string::npos);
    auto installer = Get(client, "/download/inst_vm_kv_2.1.0.5.exe");
    ASSERT_TRUE(installer);
    EXPECT_EQ(installer->status, 200);
    EXPECT_FALSE(installer->body.empty());
}

// Everything the service writes lands in its folder (and the partner file asked
// for): nothing in the home, configuration, data, runtime or temporary folders.
class ServiceFolderTest : public TestEnv {};

TEST_F(ServiceFolderTest, NoWritesOutsideItsFolder) {
    // Lists every entry under the test environment's folder, hidden ones included. The difference
    // between two snapshots is what was created.
    auto snapshot = [&] {
        QSet<QString> files;
        for (QDirIterator it(Folder(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            files << it.next();
        return files;
    };
    const QSet<QString> before = snapshot();
    const QString folder = Path(QStringLiteral("state"));
    {
        service::ServiceOptions o;
        o.partnerFile = folder + QStringLiteral("/partner.ini");
        // The service lives in this scope, so it is stopped and joined before the second snapshot
        // is taken.
        RunningService s(folder, Small(), o);
        if (!s.Ok() && s.Why().contains(QLatin1String("ffmpeg")))
            GTEST_SKIP() << s.Why().toStdString();
        ASSERT_TRUE(s.Ok()) << s.Why().toStdString();
        auto client = s.Client();
        // Touches a film, a report, the shop, the catalogue and the title XML, so each kind of
        // write has a chance to happen.
        for (const char* path : {"/films/501.wmv", "/logVodDownloadEndDate.do?vhi_id=901", "/",
                                 "/catalogue.json", "/GetXmlVodTitle.do?vtiId=501"})
            ASSERT_TRUE(Get(client, path)) << path;
        auto cat = Get(client, "/catalogue.json");
        ASSERT_TRUE(cat);
        const QString licence = QJsonDocument::fromJson(QByteArray::fromStdString(cat->body))
                                    .object()
                                    .value(QStringLiteral("titles"))
                                    .toArray()
                                    .at(0)
                                    .toObject()
                                    .value(QStringLiteral("licence_url"))
                                    .toString();
        // Only the path and query are sent, because the client is already bound to the host and
        // port. An empty licence_url skips the request.
        if (!licence.isEmpty()) {
            const std::string path =
                QUrl(licence).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString();
            ASSERT_TRUE(Get(client, path));
        }
    }
    // Every new entry must be the state folder or inside it. The trailing slash keeps a sibling
    // such as "state2" from passing.
    for (const QString& f : snapshot() - before)
        EXPECT_TRUE(f.startsWith(folder + QLatin1Char('/')) || f == folder) << f.toStdString();
    // The reports file shows that the report request did write, and wrote inside the folder.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/reports.jsonl")));
}

// A folder named relative to the working directory: the tools that make the films
// run in the folder, so the service works with its absolute path.
TEST_F(ServiceFolderTest, RelativeFolder) {
    // Checked up front because the RunningService below has no ffmpeg skip of its own.
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "ffmpeg is missing";
    const QString previous = QDir::currentPath();
    // The service is constructed while the working directory is the test folder, so
    // "relative-state" resolves there.
    ASSERT_TRUE(QDir::setCurrent(Folder()));
    {
        RunningService s(QStringLiteral("relative-state"), Small());
        // The directory is restored right after construction, so the requests below only work if
        // the service kept the absolute path.
        QDir::setCurrent(previous);
        ASSERT_TRUE(s.Ok()) << s.Why().toStdString();
        auto client = s.Client();
        auto film = Get(client, "/films/501.wmv");
        ASSERT_TRUE(film);
        EXPECT_EQ(film->status, 200);
    }
    QDir::setCurrent(previous);
    // The film lies under the test folder, showing the relative name was resolved against the
    // directory in use at construction.
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("relative-state/films/501.wmv"))));
}

// Runs the service with its rate option set to 64 * 1024 = 65536.
class ServiceRateTest : public ServiceTest {
protected:
    service::ServiceOptions Options() override {
        service::ServiceOptions o = ServiceTest::Options();
        o.rate = 64 * 1024;
        return o;
    }
};

// A throttled transfer still gives the exact bytes, and a service stopped in the
// middle of one ends without waiting for it.
TEST_F(ServiceRateTest, ThrottledFilesAreExactAndStopEndsThem) {
    auto client = m_service->Client();
    // The range 1000-70999 covers 70000 bytes, compared with mid(1000, 70000) of the file on disk.
    auto r = Get(client, "/films/501.wmv", {{"Range", "bytes=1000-70999"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(QByteArray::fromStdString(r->body), ReadAll(Film("501.wmv")).mid(1000, 70000));

    std::atomic<bool> first{false};
    // A second client streams the whole film. The callback only flags that data arrived and
    // returns true to keep the transfer going.
    std::thread reader([&] {
        auto c = m_service->Client();
        c.Get("/films/501.wmv", [&](const char*, size_t) {
            first = true;
            return true;
        });
    });
    // Waits until some bytes have arrived, so the stop below happens during a running transfer.
    ASSERT_TRUE(WaitUntil([&] { return first.load(); }));
    m_service.reset();  // stops the service with the transfer still running
    // The join returns only once the stopped service has ended the transfer. A hang here means
    // Stop waited for the download.
    reader.join();
}
