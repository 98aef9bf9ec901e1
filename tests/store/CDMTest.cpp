// The download manager end to end: real threads, a real loopback server, real
// files and a real download list in a private home.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/base/PartnerConfig.h"
#include "platform/NamedLock.h"
#include "store/CDM.h"
#include "store/DownloadListKeys.h"
#include "tests/support/FaultServer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"

namespace {

// Collects each download-state event as "id:event", in order of arrival, so tests can compare the
// whole sequence with one list. Licence events are ignored.
class Listener : public IDownloadListener {
public:
    QStringList events;
    void OnDownloadState(const QString& id, int event) override {
        events << QStringLiteral("%1:%2").arg(id).arg(event);
    }
    void OnLicenceState(const QString&, const LicenceStateRecord&) override {}
};

// The size in bytes of every film.wmv the fixture serves. Tests compare stored positions and sizes
// with it, and FilmMismatch checks the written film against it.
constexpr int64_t kFilm = 600000;

}  // namespace

class CDMTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // The loopback address named here is the host that server.Url builds its addresses on.
        UsePartnerIni("[Partner]\nDownloadHost=127.0.0.1\n");
        // Sizes are 20000, kFilm and 3000 bytes. Tests that need a fault replace the film's entry
        // afterwards with Serve on the same path.
        for (const char* id : {"A", "B", "C"}) {
            server.Serve(std::string("/") + id + "/poster.jpg", {.size = 20000});
            server.Serve(std::string("/") + id + "/film.wmv", {.size = kFilm});
            server.Serve(std::string("/") + id + "/film.smi", {.size = 3000});
        }
        // The download folder the manager is expected to report; OrdersDownloadOneAfterAnother
        // checks it against DownloadFolder().
        root = Home() + QStringLiteral("/My Videos/KOVAL");
    }
    // The manager goes first, so its end, which stops and waits for its threads, happens while the
    // server still runs.
    void TearDown() override {
        dm.reset();
        server.Stop();
        TestEnv::TearDown();
    }
    // The old manager is destroyed before the new one is built, so it has closed the list before
    // another CDM opens it. Initialize must return 0, or the test is marked failed.
    CDM& NewManager() {
        dm.reset();
        dm = std::make_unique<CDM>();
        dm->SetListener(&listener);
        EXPECT_EQ(dm->Initialize(), 0);
        return *dm;
    }
    // An order as the automation object records it; dates order the queue.
    void AddOrder(const QString& id, const QString& title, int date) {
        // An ASSERT here returns only from AddOrder, not from the test that called it.
        ASSERT_EQ(dm->AddDownload(id), 0);
        dm->SetDownloadValue(id, listkey::Title, title);
        dm->SetDownloadValue(id, listkey::Date, QString::number(date));
        // File 0 is the poster, 1 the film and 2 the subtitles. The position, size and mismatch
        // checks use index 1.
        const std::string base = "/" + id.toStdString();
        dm->AddFile(id, 0, QString::fromStdString(server.Url(base + "/poster.jpg")));
        dm->AddFile(id, 1, QString::fromStdString(server.Url(base + "/film.wmv")));
        dm->AddFile(id, 2, QString::fromStdString(server.Url(base + "/film.smi")));
    }
    // Runs the event loop until the condition holds or 30 seconds pass. Completions and queue
    // advances are handled on the main thread, so waiting without pumping would never see them.
    bool Pump(const std::function<bool()>& condition, int timeoutMs = 30000) {
        return PumpUntil(condition, timeoutMs);
    }
    // Progress is stored as text with two decimals, so completion is the exact string "100.00".
    bool Completed(const QString& id) {
        return dm->GetDownloadValue(id, listkey::Progress) == QLatin1String("100.00");
    }
    // The tests take -1 as a film on disk that matches what the server sent, byte for byte and in
    // full.
    int64_t FilmMismatch(const QString& title) {
        return FaultServer::FileMismatch(
            (root + QLatin1Char('/') + title + QStringLiteral("/film.wmv")).toStdString(), kFilm);
    }
    // The film stalls for 20 seconds at byte 200000. This keeps the download running long enough
    // to stop it, delete around it or destroy the manager.
    void StallFilm(const char* id) {
        server.Serve(std::string("/") + id + "/film.wmv", {.size = kFilm,
                                                           .fault = FaultServer::Fault::Stall,
                                                           .faultAt = 200000,
                                                           .stallMs = 20000});
    }
    // True when some request for the path asked for a range that does not start at 0, that is, a
    // run resumed from a stored offset.
    bool HasStartRange(const char* path) {
        for (const std::string& r : server.RangesOf(path))
            if (r != "bytes=0-0" && r.rfind("bytes=0-", 0) != 0) return true;
        return false;
    }

    TestApplication app;
    FaultServer server;
    Listener listener;
    // Held by pointer so a test can destroy the manager in mid-download and build another over the
    // same list.
    std::unique_ptr<CDM> dm;
    QString root;
};

TEST_F(CDMTest, OrdersDownloadOneAfterAnother) {
    CDM& m = NewManager();
    EXPECT_EQ(m.DownloadFolder(), root);
    EXPECT_EQ(m.ListPath(), Path(QStringLiteral("data/Tavimo/KOVAL.ini")));
    AddOrder(QStringLiteral("A"), QStringLiteral("Film A"), 100);
    AddOrder(QStringLiteral("B"), QStringLiteral("Film B"), 50);  // older: waits first in line
    // A is started by name even though B's older date would put B first.
    EXPECT_EQ(m.StartDownload(QStringLiteral("A"), false), 0);
    EXPECT_EQ(m.Status(), QStringLiteral("downloading"));
    EXPECT_EQ(m.GetDownloadValue(listkey::General, listkey::Current), QStringLiteral("A"));
    EXPECT_EQ(m.TestDownload(QStringLiteral("a")),
              -2);  // the manager's own ids compare without case

    // Completion of A starts the oldest waiting record by itself.
    ASSERT_TRUE(Pump([&] { return Completed(QStringLiteral("A")); }));
    // Nothing starts B here; the manager starts it by itself once A completes.
    ASSERT_TRUE(Pump([&] { return Completed(QStringLiteral("B")); }));
    // Waiting for no current download and no threads lets the status settle on "completed".
    ASSERT_TRUE(Pump([&] { return m.Current().isEmpty() && m.WorkerCount() == 0; }));
    EXPECT_TRUE(LogHas(QStringLiteral("Download completed vti_id : A")));
    EXPECT_TRUE(LogHas(QStringLiteral("Download started vti_id : B")));
    EXPECT_EQ(m.Status(), QStringLiteral("completed"));
    // A stored position equal to the size shows the whole film was written.
    EXPECT_EQ(m.GetDownloadValue(QStringLiteral("B"), listkey::PositionKey(1)),
              QString::number(kFilm));
    EXPECT_EQ(m.GetDownloadValue(QStringLiteral("B"), listkey::SizeKey(1)), QString::number(kFilm));
    EXPECT_EQ(FilmMismatch(QStringLiteral("Film A")), -1);
    EXPECT_EQ(FilmMismatch(QStringLiteral("Film B")), -1);
    // Nothing left: "NEXT" finds nothing and clears the current download.
    EXPECT_EQ(m.StartDownload(QStringLiteral("next"), true), -2);
    // After "NEXT" finds nothing, the Current value in General reads empty.
    EXPECT_EQ(m.GetDownloadValue(listkey::General, listkey::Current), QString());
}

TEST_F(CDMTest, StopThenStartResumesFromStoredPosition) {
    CDM& m = NewManager();
    StallFilm("A");
    AddOrder(QStringLiteral("A"), QStringLiteral("Film A"), 1);
    ASSERT_EQ(m.StartDownload(QStringLiteral("A"), false), 0);
    // 196608 is 48 × 4096, the last multiple of 4096 below the stall at 200000. The wait ends once
    // that much is stored.
    ASSERT_TRUE(Pump([&] { return m.GetFilePosition(QStringLiteral("A"), 1) >= 196608; }));
    // B is not the current download, so stopping it gives 1 and leaves A running.
    EXPECT_EQ(m.StopDownload(QStringLiteral("B")), 1);
    EXPECT_EQ(m.StopDownload(QStringLiteral("A")), 0);
    EXPECT_EQ(m.Status(), QStringLiteral("stopped"));
    EXPECT_EQ(m.GetDownloadValue(listkey::General, listkey::Current), QString());
    ASSERT_TRUE(Pump([&] { return m.WorkerCount() == 0; }));
    const int64_t stored = m.GetFilePosition(QStringLiteral("A"), 1);
    // Positions are stored in whole 4096-byte blocks.
    EXPECT_EQ(stored % 4096, 0);

    server.Serve("/A/film.wmv", {.size = kFilm});
    // Clearing the request log here leaves only the resumed run's requests in it.
    server.ClearRequests();
    ASSERT_EQ(m.StartDownload(QStringLiteral("A"), true), 0);
    EXPECT_EQ(m.Status(), QStringLiteral("resuming"));
    ASSERT_TRUE(Pump([&] { return Completed(QStringLiteral("A")); }));
    const auto ranges = server.RangesOf("/A/film.wmv");
    // The resumed run asks for the film twice; the second request starts at the stored position.
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(stored) + "-" + std::to_string(kFilm));
    EXPECT_EQ(FilmMismatch(QStringLiteral("Film A")), -1);
}

TEST_F(CDMTest, ErrorKeepsTheDownloadCurrentForTheNextStart) {
    CDM& m = NewManager();
    // The connection is reset after 100000 bytes of the film.
    server.Serve("/A/film.wmv",
                 {.size = kFilm, .fault = FaultServer::Fault::Reset, .faultAt = 100000});
    AddOrder(QStringLiteral("A"), QStringLiteral("Film A"), 1);
    ASSERT_EQ(m.StartDownload(QStringLiteral("A"), false), 0);
    // LastCode reads -1 until the run ends with an error.
    ASSERT_TRUE(Pump([&] { return m.LastCode() != -1; }));
    // The listener receives the same code as an event for A.
    EXPECT_EQ(m.LastCode(), 10017);
    EXPECT_FALSE(m.IsRunning());
    // After the error, A stays the current download instead of being cleared.
    EXPECT_EQ(m.Current(), QStringLiteral("A"));
    EXPECT_TRUE(listener.events.contains(QStringLiteral("A:10017")));
    ASSERT_TRUE(Pump([&] { return m.WorkerCount() == 0; }));

    // The next program start resumes it.
    server.Serve("/A/film.wmv", {.size = kFilm});
    // Initialize resumes the current download by itself; no StartDownload is called.
    CDM& again = NewManager();
    EXPECT_EQ(again.Current(), QStringLiteral("A"));
    EXPECT_EQ(again.Status(), QStringLiteral("resuming"));
    ASSERT_TRUE(Pump([&] { return Completed(QStringLiteral("A")); }));
    EXPECT_TRUE(HasStartRange("/A/film.wmv"));  // did not start again from 0
    EXPECT_EQ(FilmMismatch(QStringLiteral("Film A")), -1);
}

TEST_F(CDMTest, TestDownloadMarksTheRecordAndReportsTheEvent) {
    CDM& m = NewManager();
    AddOrder(QStringLiteral("C"), QStringLiteral("Film C"), 1);
    // An empty id gives -1.
    EXPECT_EQ(m.TestDownload(QString()), -1);
    ASSERT_EQ(m.TestDownload(QStringLiteral("C")), 0);
    // A test download marks the record's progress "-1.00".
    EXPECT_EQ(m.GetDownloadValue(QStringLiteral("C"), listkey::Progress), QStringLiteral("-1.00"));
    // The test run ends with a single event 0 for C.
    ASSERT_TRUE(Pump([&] { return !listener.events.isEmpty() && m.WorkerCount() == 0; }));
    EXPECT_EQ(listener.events, QStringList({"C:0"}));
    EXPECT_EQ(m.GetNextDownload(), QStringLiteral("C"));  // "-1.00" counts as waiting
    EXPECT_TRUE(LogHas(QStringLiteral("Testing download vti_id : C")));

    // The running download cannot be tested.
    StallFilm("A");
    AddOrder(QStringLiteral("A"), QStringLiteral("Film A"), 2);
    ASSERT_EQ(m.StartDownload(QStringLiteral("A"), false), 0);
    // A is running, so a test of it is refused with -2 even when the id is given in lower case.
    EXPECT_EQ(m.TestDownload(QStringLiteral("a")), -2);
}

// Deleting B while A runs stops A once and starts it again. B's folder, partial film included, is
// removed and its files are forgotten.
TEST_F(CDMTest, DeletingAnotherRecordRestartsTheRunningOne) {
    CDM& m = NewManager();
    StallFilm("A");
    AddOrder(QStringLiteral("A"), QStringLiteral("Film A"), 1);
    AddOrder(QStringLiteral("B"), QStringLiteral("Film B"), 2);
    ASSERT_EQ(m.StartDownload(QStringLiteral("A"), false), 0);
    QDir().mkpath(root + QStringLiteral("/Film B"));
    WriteFile(root + QStringLiteral("/Film B/film.wmv"), "partial");

    EXPECT_EQ(m.DeleteDownload(QStringLiteral("B")), 0);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Film B")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/Film A")));
    // "Stopped" once and "started" twice, counting the first start, show that A was restarted
    // exactly once.
    EXPECT_EQ(LogMessages().count(QStringLiteral("Download stopped vti_id : A")), 1);
    EXPECT_EQ(LogMessages().count(QStringLiteral("Download started vti_id : A")), 2);
    EXPECT_TRUE(LogHas(QStringLiteral("Download deleted vti_id : B")));
    EXPECT_EQ(m.Current(), QStringLiteral("A"));
    EXPECT_EQ(m.GetFileCount(QStringLiteral("B")), 0);

    // Deleting the running one waits for its thread, then nothing is left to run.
    EXPECT_EQ(m.DeleteDownload(QStringLiteral("A")), 0);
    // Deleting the running download waits for its thread before removing its folder.
    EXPECT_TRUE(
        LogHas(QStringLiteral("[DeleteDownload] Stop download for delete : WAIT_OBJECT_0")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Film A")));
    EXPECT_TRUE(m.Current().isEmpty());
}

// Each of these titles must not lead the delete to remove the shared download folder or its other
// contents. keep.txt stands in for another film's files, and the log shows that at least one
// removal was refused.
TEST_F(CDMTest, FolderRemovalStaysInsideTheFilmFolder) {
    CDM& m = NewManager();
    WriteFile(root + QStringLiteral("/keep.txt"), "other films live here");
    for (const char* title : {"", "...", "..  "}) {
        ASSERT_EQ(m.AddDownload(QStringLiteral("X")), 0);
        m.SetDownloadValue(QStringLiteral("X"), listkey::Title, QLatin1String(title));
        EXPECT_EQ(m.DeleteDownload(QStringLiteral("X")), 0) << title;
        EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/keep.txt"))) << title;
    }
    EXPECT_TRUE(
        LogHas(QStringLiteral("[DeleteDownload]Problem on Remove : Refused: the folder is not a "
                              "film folder of its own")));
}

// A manager that never ran Initialize answers each query with a marker: -1 or "NOT INITIALIZED".
TEST_F(CDMTest, QueriesOfTheRecords) {
    CDM unready;
    EXPECT_EQ(unready.GetProgress(QStringLiteral("x")), -1.0f);
    EXPECT_EQ(unready.GetLocalPath(QStringLiteral("x")), QStringLiteral("NOT INITIALIZED"));
    EXPECT_EQ(unready.StartDownload(QStringLiteral("x"), true), -1);
    EXPECT_EQ(unready.AddDownload(QStringLiteral("x")), -1);

    // Worked examples of title to folder name. In "A/B: C?", the slash and question mark go and
    // the colon becomes "-". Trailing dots and spaces are cut, except that "Dot. " keeps its dot
    // once the space is gone. The characters <, |, >, * and " become (, !, ), # and '. An empty
    // title gives "Untitled".
    const struct {
        const char* title;
        const char* dir;
    } titles[] = {{"A/B: C?", "AB- C"},
                  {"End...", "End"},
                  {"Dot. ", "Dot."},
                  {"<a|b>*\"q\"", "(a!b)#'q'"},
                  {"", "Untitled"}};
    for (const auto& t : titles)
        EXPECT_EQ(CDM::GetValidDirFromTitle(QLatin1String(t.title)), QLatin1String(t.dir));

    CDM& m = NewManager();
    ASSERT_EQ(m.AddDownload(QStringLiteral("P")), 0);
    // A duplicate id gives 2 and an empty id gives 1. Both leave the list unchanged apart from P.
    EXPECT_EQ(m.AddDownload(QStringLiteral("P")), 2);
    EXPECT_EQ(m.AddDownload(QString()), 1);
    // A new record starts at progress 0, stored as "0.00".
    EXPECT_FLOAT_EQ(m.GetProgress(QStringLiteral("P")), 0.0f);
    EXPECT_EQ(m.GetDownloadValue(QStringLiteral("P"), listkey::Progress), QStringLiteral("0.00"));
    ASSERT_EQ(m.AddDownload(QStringLiteral("Q")), 0);
    m.SetDownloadValue(QStringLiteral("Q"), listkey::Title, QStringLiteral("Q: The Film"));
    m.AddFile(QStringLiteral("Q"), 0, QStringLiteral("http://h/x/cover.jpg"));
    m.AddFile(QStringLiteral("Q"), 1, QStringLiteral("http://h/x/Movie.WMV"));
    m.SetDownloadValue(QStringLiteral("Q"), listkey::SizeKey(0), QStringLiteral("1000"));
    m.SetDownloadValue(QStringLiteral("Q"), listkey::SizeKey(1), QStringLiteral("3000"));
    m.SetDownloadValue(QStringLiteral("Q"), listkey::PositionKey(0), QStringLiteral("500"));
    m.SetDownloadValue(QStringLiteral("Q"), listkey::PositionKey(1), QStringLiteral("0"));
    // The progress sums positions over sizes: (500 + 0) / (1000 + 3000) = 12.5 %, stored as
    // "12.50".
    EXPECT_FLOAT_EQ(m.GetProgress(QStringLiteral("Q")), 12.5f);
    EXPECT_EQ(m.GetDownloadValue(QStringLiteral("Q"), listkey::Progress), QStringLiteral("12.50"));
    // Movie.WMV is picked as the movie despite its upper-case extension. Its folder comes from the
    // title, "Q: The Film" → "Q- The Film".
    EXPECT_EQ(m.GetMoviePath(QStringLiteral("Q")), root + QStringLiteral("/Q- The Film/Movie.WMV"));
    m.AddFile(QStringLiteral("P"), 0, QStringLiteral("http://h/x/cover.jpg"));
    // No film: the last file; without a title the film goes to the fallback folder.
    EXPECT_EQ(m.GetMoviePath(QStringLiteral("P")), root + QStringLiteral("/Untitled/cover.jpg"));
    // An index past the record's files gives -1.
    EXPECT_EQ(m.GetFileSize(QStringLiteral("P"), 5), -1);
}

TEST_F(CDMTest, CleanupRemovesDeadAndInvalidRecords) {
    CDM& m = NewManager();
    // "dead" is marked complete, but no film exists on disk for it.
    AddOrder(QStringLiteral("dead"), QStringLiteral("Gone"), 1);
    m.SetDownloadValue(QStringLiteral("dead"), listkey::Progress, QStringLiteral("100.00"));
    AddOrder(QStringLiteral("kept"), QStringLiteral("Here"), 2);
    m.SetDownloadValue(QStringLiteral("kept"), listkey::Progress, QStringLiteral("100.00"));
    // "kept" is complete and its film exists in its title's folder.
    WriteFile(root + QStringLiteral("/Here/film.wmv"), "film");
    // "untitled" has no title, so the clean-up treats it as invalid.
    ASSERT_EQ(m.AddDownload(QStringLiteral("untitled")), 0);
    // The clean-up runs when the next manager initialises; this one is destroyed first so that
    // manager finds the list with all three records.
    dm.reset();

    CDM& again = NewManager();
    QStringList items;
    again.GetItemList(QString(), items);
    EXPECT_EQ(items, QStringList({"kept"}));
    EXPECT_TRUE(LogHas(QStringLiteral("[CleanupDownloadList]Deleting dead download : dead")));
    EXPECT_TRUE(
        LogHas(QStringLiteral("[CleanupDownloadList]Deleting invalid download : untitled")));
}

TEST_F(CDMTest, ManagerGoingMidDownloadEndsItsThreadsAndTheNextResumes) {
    CDM& m = NewManager();
    StallFilm("A");
    AddOrder(QStringLiteral("A"), QStringLiteral("Film A"), 1);
    ASSERT_EQ(m.StartDownload(QStringLiteral("A"), false), 0);
    ASSERT_TRUE(Pump([&] { return m.GetFilePosition(QStringLiteral("A"), 1) >= 196608; }));
    // The download thread, and the licence reader started once the header arrived
    // while it has not reported its end.
    const size_t workers = m.WorkerCount();
    // At least the download thread is still running at this point.
    ASSERT_GE(workers, 1u);
    // Destroying the manager logs a "Threads:" line with the count of threads it waited for and
    // the result of that wait.
    dm.reset();
    const QStringList log = LogMessages();
    const auto it = std::find_if(log.begin(), log.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("Threads: "));
    });
    ASSERT_NE(it, log.end());
    EXPECT_TRUE(it->startsWith(QStringLiteral("Threads: %1 Time: ").arg(workers)))
        << it->toStdString();
    EXPECT_TRUE(it->endsWith(QStringLiteral(". Result: WAIT_OBJECT_0"))) << it->toStdString();

    server.Serve("/A/film.wmv", {.size = kFilm});
    CDM& again = NewManager();
    EXPECT_EQ(again.Current(), QStringLiteral("A"));
    ASSERT_TRUE(Pump([&] { return Completed(QStringLiteral("A")); }));
    EXPECT_TRUE(HasStartRange("/A/film.wmv"));
    EXPECT_EQ(FilmMismatch(QStringLiteral("Film A")), -1);
}

// A manager whose list another process holds open neither writes it nor downloads.
TEST_F(CDMTest, ListOwnedByAnotherProcessIsLeftAlone) {
    const QString listPath = Path(QStringLiteral("data/Tavimo/KOVAL.ini"));
    QDir().mkpath(QFileInfo(listPath).absolutePath());
    // The list holds CRLF line ends, so the byte comparison at the end catches any rewrite at all.
    const QByteArray bytes = "[General]\r\nCurrent=A\r\n[A]\r\nTitle=A\r\n";
    WriteFile(listPath, bytes);
    // This second list object opens the file first and stays open for the whole test.
    CIniDownList owner;
    ASSERT_TRUE(owner.Open(listPath));

    dm = std::make_unique<CDM>();
    // The manager reports kListOwnedElsewhere, stays uninitialised and refuses to change the list.
    EXPECT_EQ(dm->Initialize(), CDM::kListOwnedElsewhere);
    EXPECT_FALSE(dm->IsInitialized());
    EXPECT_NE(dm->AddDownload(QStringLiteral("B")), 0);
    dm.reset();
    EXPECT_EQ(ReadFile(listPath), bytes);
    // Nothing is requested from the server.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(LogHas(QStringLiteral(
        "Initialization: another process owns the download list; nothing is downloaded here")));
}

// 99.996 printed with two decimals would round up to "100.00". It must be stored as "99.99", and
// only a true 100 may read complete.
TEST_F(CDMTest, ProgressShortOfTheEndNeverReadsComplete) {
    // The last blocks of a large order are within 0.005 % of the end: the list must not
    // show them as "100.00", which makes the order look finished to the queue.
    CDM& m = NewManager();
    AddOrder(QStringLiteral("A"), QStringLiteral("Film A"), 1);
    const struct {
        float progress;
        const char* stored;
    } cases[] = {{12.5f, "12.50"},
                 {99.994f, "99.99"},
                 {99.996f, "99.99"},
                 {99.9999f, "99.99"},
                 {100.0f, "100.00"}};
    for (const auto& c : cases) {
        // OnProgress is called directly here, with no thread behind it, so each value is stored
        // before the check that follows.
        m.OnProgress(
            {.vti_id = QStringLiteral("A"), .n = 1, .progress = c.progress, .position = 4096});
        EXPECT_EQ(m.GetDownloadValue(QStringLiteral("A"), listkey::Progress),
                  QString::fromLatin1(c.stored))
            << c.progress;
        // While the stored progress is below "100.00", the queue still offers A as the next
        // download.
        EXPECT_EQ(m.GetNextDownload(), c.progress < 100.0f ? QStringLiteral("A") : QString())
            << c.progress;
    }
}

namespace {

// The line the manager logs at its end about its threads.
QString ThreadsLine(const QStringList& log) {
    // Returns the first "Threads: " line, or an empty string when there is none.
    for (const QString& line : log)
        if (line.startsWith(QStringLiteral("Threads: "))) return line;
    return {};
}

}  // namespace

TEST_F(CDMTest, LateErrorOfAnEarlierDownloadDoesNotEndTheCurrentOne) {
    // A's film answers 404; its error is still queued when B starts. A is its film
    // only, so its run never waits for the main thread, which handles no event yet.
    CDM& m = NewManager();
    // A's film answers 404. It is A's only file, stored at index 0.
    server.Serve("/A/film.wmv", {.status = 404});
    StallFilm("B");
    ASSERT_EQ(m.AddDownload(QStringLiteral("A")), 0);
    m.SetDownloadValue(QStringLiteral("A"), listkey::Title, QStringLiteral("Film A"));
    m.SetDownloadValue(QStringLiteral("A"), listkey::Date, QStringLiteral("1"));
    m.AddFile(QStringLiteral("A"), 0, QString::fromStdString(server.Url("/A/film.wmv")));
    AddOrder(QStringLiteral("B"), QStringLiteral("Film B"), 2);
    ASSERT_EQ(m.StartDownload(QStringLiteral("A"), false), 0);
    // A's run lets go of its lock only after it has posted its error.
    ASSERT_TRUE(WaitUntil([&] {
        // The lock named after A can be taken once A's run has let it go, and so after A's error
        // was posted.
        return !server.RangesOf("/A/film.wmv").empty() &&
               platform::NamedLock(QStringLiteral("A")).TryLock();
    }));
    ASSERT_EQ(m.StartDownload(QStringLiteral("B"), false), 0);
    // One worker left is B's thread alone: A's end has been handled.
    ASSERT_TRUE(Pump([&] { return m.WorkerCount() == 1; }));  // A's end is handled

    // A's late error reaches neither the listener nor LastCode, and B stays current and running.
    EXPECT_TRUE(listener.events.isEmpty()) << listener.events.join(' ').toStdString();
    EXPECT_EQ(m.Current(), QStringLiteral("B"));
    EXPECT_TRUE(m.IsRunning());
    EXPECT_EQ(m.LastCode(), -1);
    // Exactly one notice is dropped, logged as not belonging to the current download.
    EXPECT_EQ(LogMessages()
                  .filter(QRegularExpression(QStringLiteral(
                      "^Notice 4 dropped: worker \\d+ does not run the current download$")))
                  .size(),
              1);
    // The manager still knows B's thread: its end stops and waits for it.
    dm.reset();
    // B's thread is still tracked, so the manager's end stops it and the wait succeeds.
    EXPECT_TRUE(ThreadsLine(LogMessages()).endsWith(QStringLiteral(". Result: WAIT_OBJECT_0")))
        << ThreadsLine(LogMessages()).toStdString();
}

TEST_F(CDMTest, ManagerGoingStopsItsTestDownloads) {
    CDM& m = NewManager();
    server.Serve(
        "/C/film.wmv",
        {.size = kFilm, .fault = FaultServer::Fault::Stall, .faultAt = 4096, .stallMs = 60000});
    AddOrder(QStringLiteral("C"), QStringLiteral("Film C"), 1);
    ASSERT_EQ(m.TestDownload(QStringLiteral("C")), 0);
    // The test's transfer of the film has begun, and stalls.
    ASSERT_TRUE(Pump([&] { return server.RangesOf("/C/film.wmv").size() >= 2; }));
    // The test download's thread is the one thread counted, and it is stopped and waited for.
    dm.reset();
    const QString line = ThreadsLine(LogMessages());
    EXPECT_TRUE(line.startsWith(QStringLiteral("Threads: 1 Time: "))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral(". Result: WAIT_OBJECT_0"))) << line.toStdString();
}

// Identifiers compare without regard to case for the letters A to Z only.
TEST_F(CDMTest, IdentifiersIgnoreTheCaseOfAsciiLettersOnly) {
    CDM& m = NewManager();
    ASSERT_EQ(m.AddDownload(QStringLiteral("été")), 0);
    m.SetDownloadValue(QStringLiteral("été"), listkey::Title, QStringLiteral("Summer"));
    ASSERT_EQ(m.StartDownload(QStringLiteral("été"), false), 0);
    EXPECT_EQ(m.StopDownload(QStringLiteral("ÉTÉ")), 1);  // another identifier
    EXPECT_EQ(m.Current(), QStringLiteral("été"));
    // "éTé" differs from "été" only in the ASCII letter T, so it names the same download.
    EXPECT_EQ(m.StopDownload(QStringLiteral("éTé")), 0);
}

TEST_F(CDMTest, EveryTitleGivesAFolderDirectlyInsideTheDownloadFolder) {
    CDM& m = NewManager();
    // Titles made of dots, slashes, backslashes, spaces and a control character. Each one must
    // still give a folder directly inside the download folder.
    const char* titles[] = {"../..",    "..",  ".",      "",         " ",         "...",
                            ". .",      ".. ", "/",      "\\..\\..", "../../etc", "a/../../b",
                            "..\\../x", "./.", "\x01..", "..?"};
    int i = 0;
    for (const char* title : titles) {
        const QString id = QStringLiteral("T%1").arg(i++);
        ASSERT_EQ(m.AddDownload(id), 0);
        m.SetDownloadValue(id, listkey::Title, QString::fromLatin1(title));
        // cleanPath resolves any ".." left in the name, so an escaping folder would show up in the
        // parent check below.
        const QString folder = QDir::cleanPath(m.GetDownloadDir(id));
        const QString name = QFileInfo(folder).fileName();
        EXPECT_EQ(QFileInfo(folder).path(), QDir::cleanPath(root)) << title;
        // A name of "." or ".." would make the folder the download folder itself or its parent.
        EXPECT_FALSE(name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            << title;
    }
    // "../.." gives the same fallback as an empty title.
    EXPECT_EQ(CDM::GetValidDirFromTitle(QStringLiteral("../..")), QStringLiteral("Untitled"));
    // The slashes are dropped and the dots kept, so "a/../../b" becomes the single name "a....b".
    EXPECT_EQ(CDM::GetValidDirFromTitle(QStringLiteral("a/../../b")), QStringLiteral("a....b"));

    // A film of such a title is written inside the download folder, and its delete
    // leaves the folder that untitled films share.
    AddOrder(QStringLiteral("A"), QStringLiteral("../.."), 1);
    ASSERT_EQ(m.StartDownload(QStringLiteral("A"), false), 0);
    ASSERT_TRUE(Pump([&] { return Completed(QStringLiteral("A")) && m.WorkerCount() == 0; }));
    // The film of the "../.." order is written in the shared Untitled folder.
    EXPECT_EQ(FilmMismatch(QStringLiteral("Untitled")), -1);
    // Nothing was written next to the download folder.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(root).path() + QStringLiteral("/film.wmv")));
    EXPECT_EQ(m.DeleteDownload(QStringLiteral("A")), 0);
    // Deleting A leaves the folder that untitled films share, the film included.
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/Untitled/film.wmv")));
}
