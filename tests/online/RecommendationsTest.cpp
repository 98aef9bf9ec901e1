// The recommendations job against a loopback service, reporting to a receiver on
// the main thread, counted among the download manager's workers.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QObject>
#include <atomic>
#include <memory>

#include "online/CNetAccess.h"
#include "online/CRecommendationsJob.h"
#include "online/RecommendationsTarget.h"
#include "store/CDM.h"
#include "tests/support/FaultServer.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace {

// One OnRecommendations call reduced to what the tests compare: the status and mode passed in, the
// slot ids in order, and how many slots carry a non-null picture.
struct Report {
    int status;
    int mode;
    QStringList ids;
    int pictures;
};

// Test receiver that records every report; the job reaches it only through the
// RecommendationsTarget built around it.
class Receiver : public QObject, public IRecommendationsReceiver {
public:
    Receiver() : target(std::make_shared<RecommendationsTarget>(this, this)) {}
    // Detach runs before this receiver is gone; AJobStopsWhenItsPageHasGone checks that a job then
    // stops instead of retrying.
    ~Receiver() override { target->Detach(); }
    // Appends one Report per call, so a job that reports on every failed attempt shows up as
    // several entries.
    void OnRecommendations(int status, int mode, const RecommendationSlots& titles) override {
        Report r{status, mode, {}, 0};
        for (const RecommendationSlot& t : titles) {
            r.ids << t.vti_id;
            r.pictures += t.picture.isNull() ? 0 : 1;
        }
        reports.push_back(r);
    }
    std::vector<Report> reports;
    std::shared_ptr<RecommendationsTarget> target;
};

std::string Png() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

}  // namespace

class RecommendationsTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        DownloadContext context;
        // Captures the shared flag by value, so the manager's callback reads the same atomic that
        // a test later sets to false.
        context.connected = [online = online] { return online->load(); };
        dm = std::make_unique<CDM>(CIniDownList::Clocks{}, context);
        const std::string png = Png();
        // Serves pictures for titles 1 to 8 only; paths such as /img/3.jpeg or /missing.jpg are
        // not served.
        for (int i = 1; i <= 8; ++i)
            server.Serve("/img/" + std::to_string(i) + ".jpg", {.body = png});
    }
    void TearDown() override {
        // The receiver is detached first, then the manager is destroyed, and the server is stopped
        // only after that; the retry delay is set to -1 so a delay shortened by one test does not
        // carry into the next.
        receiver.reset();
        dm.reset();
        server.Stop();
        CNetAccess::SetRetryDelayForTests(-1);
        TestEnv::TearDown();
    }
    QString Url(const std::string& path) const { return QString::fromStdString(server.Url(path)); }
    // Starts a job and handles the main thread's events until it has ended.
    void RunJob(const QString& url, int mode) {
        // A return of 0 means the job was started; 1 is the refusal that
        // NothingWithoutConnectionOrTarget checks.
        ASSERT_EQ(CNetAccess::RequestRecommendations(url, mode, receiver->target), 0);
        EXPECT_EQ(dm->WorkerCount(), 1u);  // counted like any worker
        ASSERT_TRUE(PumpUntil([&] { return dm->WorkerCount() == 0; }));
    }
    int Requested(const std::string& path) const {
        int n = 0;
        // Counts exact matches of the request target, so a path with a query string would not be
        // counted.
        for (const auto& r : server.Requests()) n += r.target == path ? 1 : 0;
        return n;
    }

    TestApplication app;
    FaultServer server;
    // Whether the manager sees the machine online.
    std::shared_ptr<std::atomic<bool>> online = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<CDM> dm;
    std::unique_ptr<Receiver> receiver = std::make_unique<Receiver>();
};

TEST_F(RecommendationsTest, EightTitlesFillSixSlots) {
    // Titles 1 to 8: title 2 has no imgurl and title 3 points at /img/3.jpeg, a path the server
    // does not serve.
    std::string doc = "<?xml version=\"1.0\"?><recommandations>";
    for (int i = 1; i <= 8; ++i) {
        const std::string ext = i == 3 ? ".jpeg" : ".jpg";
        doc += "<vod_title><vti_id>" + std::to_string(i) + "</vti_id>";
        if (i != 2) doc += "<imgurl>" + server.Url("/img/" + std::to_string(i) + ext) + "</imgurl>";
        doc += "</vod_title>";
    }
    doc += "</recommandations>";
    server.Serve("/recs", {.body = doc});

    RunJob(Url("/recs"), 1);
    ASSERT_EQ(receiver->reports.size(), 1u);
    const Report& r = receiver->reports[0];
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.mode, 1);
    // Only the first six titles fill slots, in document order; 7 and 8 are dropped and their
    // pictures are never fetched.
    EXPECT_EQ(r.ids, QStringList({"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(r.pictures, 5);               // title 2 has none
    EXPECT_EQ(Requested("/img/3.jpg"), 1);  // ".jpeg" asked as ".jpg"
    EXPECT_EQ(Requested("/img/7.jpg") + Requested("/img/8.jpg"), 0);
    EXPECT_EQ(RecommendationsParam(r.status, r.mode), 0x10000u);
}

// Each answer maps to one status: 2 for text that is not XML, 3 for a root other than
// recommandations, 4 for a recommandations root with no vod_title, and 0 for a title whose picture
// cannot be fetched.
TEST_F(RecommendationsTest, EachAnswerItsStatus) {
    server.Serve("/notxml", {.body = "no XML here"});
    server.Serve("/otherroot",
                 {.body = "<titles><vod_title><vti_id>1</vti_id></vod_title></titles>"});
    server.Serve("/empty", {.body = "<recommandations><other/></recommandations>"});
    server.Serve("/nopictures",
                 {.body = "<recommandations><vod_title><vti_id><![CDATA[9]]></vti_id>"
                          "<imgurl>" +
                          server.Url("/missing.jpg") + "</imgurl></vod_title></recommandations>"});
    const std::vector<std::pair<std::string, int>> cases = {
        {"/notxml", 2}, {"/otherroot", 3}, {"/empty", 4}, {"/nopictures", 0}};
    for (const auto& [path, status] : cases) {
        // Cleared per case, so reports[0] is always this case's report; after the loop it is the
        // /nopictures one.
        receiver->reports.clear();
        RunJob(Url(path), 0);
        ASSERT_EQ(receiver->reports.size(), 1u) << path;
        EXPECT_EQ(receiver->reports[0].status, status) << path;
        EXPECT_EQ(receiver->reports[0].mode, 0) << path;
    }
    // The CDATA id is read as plain text, and the failed picture leaves the slot without one.
    EXPECT_EQ(receiver->reports[0].ids.first(), QStringLiteral("9"));
    EXPECT_EQ(receiver->reports[0].pictures, 0);
    // Only the /notxml case writes a parser error to the log.
    EXPECT_EQ(
        LogMessages().count(QStringLiteral("[NetAccess-Recommendations]Parser error : expected <")),
        1);
}

TEST_F(RecommendationsTest, UnreachableServiceIsReportedElevenTimes) {
    // A short retry delay keeps the test quick; a 500 answer is reported with status 1 on each of
    // the 11 attempts, and each attempt makes exactly one request.
    CNetAccess::SetRetryDelayForTests(10);
    server.Serve("/down", {.status = 500});
    RunJob(Url("/down"), 0);
    ASSERT_EQ(receiver->reports.size(), 11u);
    for (const Report& r : receiver->reports) EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Requested("/down"), 11);
}

TEST_F(RecommendationsTest, NothingWithoutConnectionOrTarget) {
    // Nothing starts and 1 is returned for an empty URL or a null target.
    EXPECT_EQ(CNetAccess::RequestRecommendations(QString(), 0, receiver->target), 1);
    EXPECT_EQ(CNetAccess::RequestRecommendations(Url("/x"), 0, nullptr), 1);

    // Offline, the job is still counted and ends, but it neither requests nor reports.
    online->store(false);
    RunJob(Url("/x"), 0);
    EXPECT_TRUE(receiver->reports.empty());
    EXPECT_TRUE(server.Requests().empty());
}

// After the first failed attempt is reported, the receiver is destroyed during the 200 wait before
// the next try; the job must end on its own, with the first request and at most one more.
TEST_F(RecommendationsTest, AJobStopsWhenItsPageHasGone) {
    CNetAccess::SetRetryDelayForTests(200);
    server.Serve("/down", {.status = 500});
    ASSERT_EQ(CNetAccess::RequestRecommendations(Url("/down"), 0, receiver->target), 0);
    ASSERT_TRUE(PumpUntil([&] { return !receiver->reports.empty(); }));
    receiver.reset();  // the page goes while the job waits to try again
    ASSERT_TRUE(PumpUntil([&] { return dm->WorkerCount() == 0; }));
    EXPECT_LE(server.Requests().size(), 2u);
}

TEST_F(RecommendationsTest, ReadingIsSeparateFromFetching) {
    RecommendationSlots titles;
    QStringList asked;
    // ReadRecommendations parses text directly and fetches pictures through the callback: every
    // .jpeg in a URL becomes .jpg, a title without vti_id keeps an empty id, and a title without
    // imgurl makes no fetch.
    const int status = CRecommendationsJob::ReadRecommendations(
        QStringLiteral("<recommandations><vod_title><imgurl>a.jpeg.jpeg</imgurl></vod_title>"
                       "<vod_title><vti_id>B</vti_id></vod_title></recommandations>"),
        titles, [&](const QString& url, QImage&) { asked << url; });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(asked, QStringList{QStringLiteral("a.jpg.jpg")});
    EXPECT_EQ(titles[0].vti_id, QString());
    EXPECT_EQ(titles[1].vti_id, QStringLiteral("B"));
}
