// The download thread with real threads, a real loopback server and real files.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <atomic>

#include "app/base/PartnerConfig.h"
#include "app/base/cMessageWindow.h"
#include "download/cDownloadThread.h"
#include "platform/NamedLock.h"
#include "tests/support/FaultServer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace {

// Keeps every notice as "code" or "code:detail", and the progress values seen.
class Notices : public IWorkerNotifyHandler {
public:
    QStringList codes;
    std::vector<ProgressSnapshot> progress;
    void OnDownloadCompleted() override { codes << QStringLiteral("0"); }
    void OnThreadMessage(ExceptionPtr e) override {
        codes << QStringLiteral("1:%1").arg(e->Code());
    }
    void OnProgress(const ProgressSnapshot& p) override {
        if (codes.isEmpty() || codes.last() != QLatin1String("2")) codes << QStringLiteral("2");
        progress.push_back(p);
    }
    void OnDrmInfo() override { codes << QStringLiteral("3"); }
    void OnThreadStatus(ExceptionPtr e) override { codes << QStringLiteral("4:%1").arg(e->Code()); }
    void OnEvent(const QString& id, int code) override {
        codes << QStringLiteral("5:%1").arg(code);
    }
    void OnLicenceState(const QString&, const LicenceStateRecord&) override {}
    void SetDownloadValues(const QString&, const std::map<QString, QString>&) override {}
    void OnSetSize(const QString&, int n, int64_t size) override {
        codes << QStringLiteral("8:%1:%2").arg(n).arg(size);
    }
    void OnThreadEnded(WorkerHandle) override { codes << QStringLiteral("9"); }
};

FileInfo File(int n, const std::string& url, int64_t size = -1, int64_t position = -1) {
    FileInfo f;
    f.n = n;
    f.addresses << QString::fromStdString(url);
    f.size = size;
    f.position = position;
    return f;
}

}  // namespace

class DownloadThreadTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        UsePartnerIni("[Partner]\nDownloadHost=127.0.0.1\n");
        folder = Path(QStringLiteral("films/Film"));
        QDir().mkpath(folder);
        server.Serve("/poster.jpg", {.size = 100000});
        server.Serve("/film.wmv", {.size = 300000});
        server.Serve("/film.smi", {.size = 5000});
    }
    void TearDown() override {
        server.Stop();
        TestEnv::TearDown();
    }
    std::vector<FileInfo> Order() {
        return {File(0, server.Url("/poster.jpg")), File(1, server.Url("/film.wmv")),
                File(2, server.Url("/film.smi"))};
    }
    std::shared_ptr<cDownloadThread> Make(std::vector<FileInfo> files, bool test,
                                          const QString& id = QStringLiteral("v1")) {
        return std::make_shared<cDownloadThread>(id, window.Target(), std::move(files), folder,
                                                 test);
    }
    // Handles notices until the n-th code 9 arrived.
    bool RunUntilEnded(int threads = 1, int timeoutMs = 30000) {
        return PumpUntil([&] { return notices.codes.count(QStringLiteral("9")) >= threads; },
                         timeoutMs);
    }
    // The notices that tell how a run ended (no progress, header or size notices).
    QStringList Results() const {
        return notices.codes.filter(QRegularExpression(QStringLiteral("^(0|1:.*|4:.*|5:.*|9)$")));
    }
    int64_t Mismatch(const char* name, int64_t length) {
        return FaultServer::FileMismatch(
            (folder + QLatin1Char('/') + QLatin1String(name)).toStdString(), length);
    }

    TestApplication app;
    Notices notices;
    cMessageWindow window{notices};
    FaultServer server;
    QString folder;
};

TEST_F(DownloadThreadTest, NormalRunReportsProgressHeaderCompletionThenEnd) {
    auto thread = Make(Order(), false);
    thread->Start();
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(notices.codes.last(), QStringLiteral("9"));
    EXPECT_EQ(notices.codes.count(QStringLiteral("0")), 1);
    EXPECT_EQ(notices.codes.count(QStringLiteral("3")), 1);
    EXPECT_LT(notices.codes.indexOf(QStringLiteral("3")),
              notices.codes.indexOf(QStringLiteral("0")));
    EXPECT_EQ(notices.codes.filter(QStringLiteral("4:")).size(), 0);
    ASSERT_FALSE(notices.progress.empty());
    EXPECT_FLOAT_EQ(notices.progress.back().progress, 100.0f);
    EXPECT_EQ(notices.progress.back().timeLeft, 65535);  // too quick for a speed sample
    EXPECT_EQ(Mismatch("poster.jpg", 100000), -1);
    EXPECT_EQ(Mismatch("film.wmv", 300000), -1);
    EXPECT_EQ(Mismatch("film.smi", 5000), -1);
}

TEST_F(DownloadThreadTest, TestModeFetchesTheFilmHeadOnly) {
    server.Serve("/film.wmv", {.size = 2000000});
    auto thread = Make(Order(), true);
    thread->Start();
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(Results(), QStringList({"5:0", "9"}));
    for (const ProgressSnapshot& p : notices.progress) {  // no estimates in test mode
        EXPECT_EQ(p.progress, 0.0f);
        EXPECT_EQ(p.timeLeft, 999999);
    }
    EXPECT_EQ(Mismatch("poster.jpg", 100000), -1);
    EXPECT_EQ(Mismatch("film.smi", 5000), -1);
    // About 51200 bytes of the film: the last block may overshoot by less than 4096.
    QFile film(folder + QStringLiteral("/film.wmv"));
    ASSERT_TRUE(film.open(QIODevice::ReadOnly));
    const QByteArray head = film.read(51200 + 4096);
    EXPECT_EQ(FaultServer::FirstMismatch(0, head.constData(), 51200), -1);
    int64_t fetched = 0;
    for (const auto& r : server.Requests())
        if (r.target == "/film.wmv" && r.Header("range") != "bytes=0-0") fetched++;
    EXPECT_EQ(fetched, 1);
}

TEST_F(DownloadThreadTest, TestModeErrorPostsItsCodeThenTheError) {
    server.Serve("/film.wmv", {.status = 404});
    auto thread = Make(Order(), true);
    thread->Start();
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(Results(), QStringList({"5:10011", "1:10011", "9"}));
}

TEST_F(DownloadThreadTest, StopDuringTheFirstRequestEndsWithoutResult) {
    // The poster's transfer stalls after 4096 bytes for longer than the test may take.
    server.Serve(
        "/poster.jpg",
        {.size = 100000, .fault = FaultServer::Fault::Stall, .faultAt = 4096, .stallMs = 60000});
    auto thread = Make(Order(), false);
    thread->Start();
    ASSERT_TRUE(PumpUntil(
        [&] { return !notices.progress.empty() && notices.progress.back().position == 4096; }));
    thread->Stop();
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(notices.codes.filter(QRegularExpression(QStringLiteral("^(0|4:.*)$"))).size(), 0)
        << notices.codes.join(' ').toStdString();
    EXPECT_EQ(notices.codes.last(), QStringLiteral("9"));
    // Nothing was asked after the stalled request.
    EXPECT_EQ(server.RangesOf("/film.wmv"), std::vector<std::string>({"bytes=0-0"}));
}

namespace {

// A download thread that tells when it asks whether it must stop. Before it holds
// the download's lock, only the lock's wait asks.
class WatchedThread : public cDownloadThread {
public:
    using cDownloadThread::cDownloadThread;
    bool StopRequested() const override {
        ++asked;
        return cDownloadThread::StopRequested();
    }
    mutable std::atomic<int> asked{0};
};

}  // namespace

TEST_F(DownloadThreadTest, RunsOfOneDownloadNeverOverlap) {
    // Another process holds the download's lock until told to let go: the thread waits.
    platform::NamedLock probe(QStringLiteral("v1"));
    ASSERT_TRUE(probe.TryLock());  // makes the lock's folder
    probe.Unlock();
    QProcess holder;
    holder.start(QStringLiteral("flock"), {probe.Path(), QStringLiteral("cat")});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(WaitUntil([] { return !platform::NamedLock(QStringLiteral("v1")).TryLock(); }));
    auto first = std::make_shared<WatchedThread>(QStringLiteral("v1"), window.Target(), Order(),
                                                 folder, false);
    first->Start();
    ASSERT_TRUE(WaitUntil([&] { return first->asked.load() >= 2; }));  // waiting for the lock
    EXPECT_TRUE(server.Requests().empty());
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));

    // A second thread of the same download in this process waits for the first.
    auto second = Make(Order(), false);
    second->Start();
    ASSERT_TRUE(RunUntilEnded(2));
    // Probes and downloads of the two runs do not interleave.
    QString pattern;
    for (const auto& r : server.Requests())
        pattern += r.Header("range") == "bytes=0-0" ? QLatin1Char('p') : QLatin1Char('d');
    EXPECT_EQ(pattern, QStringLiteral("pppdddpppddd"));
    EXPECT_EQ(Results(), QStringList({"0", "9", "0", "9"}));
    EXPECT_EQ(Mismatch("film.wmv", 300000), -1);
}

TEST_F(DownloadThreadTest, StopEndsTheWaitForAnotherRunAtOnce) {
    platform::NamedLock other(QStringLiteral("v1"));
    ASSERT_TRUE(other.TryLock());
    auto thread = std::make_shared<WatchedThread>(QStringLiteral("v1"), window.Target(), Order(),
                                                  folder, false);
    thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return thread->asked.load() >= 2; }));  // waiting for the lock
    thread->Stop();
    // Well before the 30 s the wait may otherwise last; the other run still holds it.
    ASSERT_TRUE(RunUntilEnded(1, 10000));
    EXPECT_TRUE(other.IsLocked());
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(Results(), QStringList({"9"}));
    EXPECT_FALSE(LogHas(
        QStringLiteral("Warning: Overtime while waiting for other accesses to the download...")));
}

TEST_F(DownloadThreadTest, FilmIsKnownByTheAddressPathNotItsQuery) {
    // A film address with a query: its failure is the film's, and ends the download.
    server.Serve("/film.wmv?token=abc", {.status = 404});
    std::vector<FileInfo> order = Order();
    order[1] = File(1, server.Url("/film.wmv?token=abc"));
    auto failing = Make(order, false);
    failing->Start();
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(Results(), QStringList({"4:10011", "9"}));

    // Served, it lands under the name of its path.
    server.Serve("/film.wmv?token=abc", {.size = 300000});
    notices.codes.clear();
    auto served = Make(order, false);
    served->Start();
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(Results(), QStringList({"0", "9"}));
    EXPECT_EQ(notices.codes.count(QStringLiteral("3")), 1);  // its header was recognised
    EXPECT_EQ(Mismatch("film.wmv", 300000), -1);
}

TEST_F(DownloadThreadTest, ProgressAcrossFilesOfAnOrder) {
    // A poster of 100000 bytes and a film of 10^9 bytes (a sparse local file): the
    // film's first report, synchronous at its resume point, shows the progress of
    // the whole order: about 0.01 % at 0, about 50 % at half the film.
    constexpr int64_t kFilm = 1000000000;
    constexpr int64_t kHalf = kFilm / 2 / 4096 * 4096;
    server.Serve("/big.wmv", {.size = kFilm, .fault = FaultServer::Fault::Reset, .faultAt = 8192});
    {
        QFile film(folder + QStringLiteral("/big.wmv"));
        ASSERT_TRUE(film.open(QIODevice::WriteOnly));
        ASSERT_TRUE(film.resize(kFilm));
    }
    for (int64_t start : {int64_t{0}, kHalf}) {
        notices.progress.clear();
        auto thread = Make(
            {File(0, server.Url("/poster.jpg")), File(1, server.Url("/big.wmv"), kFilm, start)},
            false);
        thread->SetResumeAllowed(true);
        thread->Start();
        ASSERT_TRUE(RunUntilEnded(start == 0 ? 1 : 2));
        const auto first = std::find_if(notices.progress.begin(), notices.progress.end(),
                                        [](const ProgressSnapshot& p) { return p.n == 1; });
        ASSERT_NE(first, notices.progress.end());
        EXPECT_EQ(first->position, start);
        EXPECT_NEAR(first->progress, start == 0 ? 0.01 : 50.0, 0.0001 + start * 1e-10);
    }
    EXPECT_EQ(Results().filter(QStringLiteral("4:")), QStringList({"4:10017", "4:10017"}));
}

TEST_F(DownloadThreadTest, ProgressNeverPassesTheWholeWhenAnAlternativeTakesOver) {
    // The film's first address breaks off mid-body; its alternative resumes where it
    // stopped, or sends the whole film again. Either way the bytes counted for the
    // order never exceed its size.
    const struct {
        const char* name;
        FaultServer::Ranges ranges;
    } alternatives[] = {{"resumes", FaultServer::Ranges::Honour},
                        {"restarts", FaultServer::Ranges::ProbeOnly}};
    for (const auto& alt : alternatives) {
        SCOPED_TRACE(alt.name);
        notices.progress.clear();
        notices.codes.clear();
        QFile::remove(folder + QStringLiteral("/film.wmv"));
        server.Serve("/film.wmv",
                     {.size = 300000, .fault = FaultServer::Fault::Reset, .faultAt = 150000});
        server.Serve("/alt/film.wmv", {.size = 300000, .ranges = alt.ranges});
        FileInfo film = File(1, server.Url("/film.wmv"));
        film.addresses << QString::fromStdString(server.Url("/alt/film.wmv"));
        auto thread = Make({File(0, server.Url("/poster.jpg")), film}, false);
        thread->SetResumeAllowed(true);
        thread->Start();
        ASSERT_TRUE(RunUntilEnded());
        EXPECT_EQ(Results(), QStringList({"1:10017", "0", "9"}));
        ASSERT_FALSE(notices.progress.empty());
        float highest = 0;
        for (const ProgressSnapshot& p : notices.progress) highest = std::max(highest, p.progress);
        EXPECT_LE(highest, 100.0f);
        EXPECT_FLOAT_EQ(notices.progress.back().progress, 100.0f);
        EXPECT_EQ(Mismatch("film.wmv", 300000), -1);
    }
}

TEST_F(DownloadThreadTest, ConcurrentRunsLoseNoSynchronousPosition) {
    // Downloads and tests of several orders report through the one progress record at
    // the same time. What a thread reports synchronously (a file's position before its
    // bytes flow, its final position) must reach the handler as that thread reported
    // it, or the list keeps an older position.
    const int64_t sizes[] = {100000, 300000, 5000};
    std::vector<std::shared_ptr<cDownloadThread>> threads;
    for (int t = 0; t < 6; ++t) {
        const QString id = QStringLiteral("c%1").arg(t);
        const QString own = Path(QStringLiteral("films/") + id);
        QDir().mkpath(own);
        const bool test = t % 2 == 1;
        threads.push_back(
            std::make_shared<cDownloadThread>(id, window.Target(), Order(), own, test));
    }
    for (auto& thread : threads) thread->Start();
    ASSERT_TRUE(RunUntilEnded(static_cast<int>(threads.size())));
    for (int t = 0; t < 6; t += 2) {  // the downloads (the tests fetch only the film's head)
        const QString id = QStringLiteral("c%1").arg(t);
        for (int n = 0; n < 3; ++n) {
            const auto last =
                std::find_if(notices.progress.rbegin(), notices.progress.rend(),
                             [&](const ProgressSnapshot& p) { return p.vti_id == id && p.n == n; });
            ASSERT_NE(last, notices.progress.rend()) << id.toStdString() << " file " << n;
            EXPECT_EQ(last->position, sizes[n]) << id.toStdString() << " file " << n;
        }
    }
}

TEST_F(DownloadThreadTest, AFileFoundWithoutPositionReportsCompletionOnceAndNeverInATest) {
    // The film is on disk at full length with no stored position, so preparation
    // reports the download complete. The manager then moves on to the next order, so
    // the run must not report completion a second time (it would be taken for the next
    // order's), and a test download must not report it at all (it would be taken for
    // the running download's).
    for (const bool test : {false, true}) {
        SCOPED_TRACE(test ? "test download" : "download");
        notices.codes.clear();
        {
            QFile film(folder + QStringLiteral("/film.wmv"));
            ASSERT_TRUE(film.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_TRUE(film.resize(300000));
        }
        auto thread =
            Make({File(0, server.Url("/poster.jpg")), File(1, server.Url("/film.wmv"), 300000, -1)},
                 test);
        thread->Start();
        ASSERT_TRUE(RunUntilEnded());
        EXPECT_EQ(notices.codes.count(QStringLiteral("0")), test ? 0 : 1)
            << notices.codes.join(' ').toStdString();
    }
}
