// The manager's licence operations, notices 3, 6 and 7, and the languages of a
// film and of its subtitles: real films, a real download from a loopback server,
// real readers and a private licence store.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/media/AsfHeader.h"
#include "platform/media/Licence.h"
#include "rights/CDrmThread.h"
#include "store/CDM.h"
#include "store/DownloadListKeys.h"
#include "tests/support/FaultServer.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestFilm.h"
#include "tests/support/Wait.h"

namespace {

// Readers run at idle priority: on a busy machine they wait for every other thread.
constexpr int kReaderWaitMs = 120000;

// Records every notice the manager sends: download events as "id:event" strings, and licence
// states with their id, in arrival order.
class Listener : public IDownloadListener {
public:
    QStringList events;
    std::vector<std::pair<QString, LicenceStateRecord>> states;
    void OnDownloadState(const QString& id, int event) override {
        events << QStringLiteral("%1:%2").arg(id).arg(event);
    }
    void OnLicenceState(const QString& id, const LicenceStateRecord& state) override {
        states.emplace_back(id, state);
    }
};

}  // namespace

// ---- Languages ----

class MovieLanguagesTest : public TestEnv {};

TEST_F(MovieLanguagesTest, SamiLanguages) {
    const QByteArray head = "<SAMI>\r\n<HEAD>\r\n<TITLE>Film</TITLE>\r\n";
    // The style block declares two classes whose lang values differ in case and spacing. The body
    // holds a lang that must not be read when the block is found.
    const QByteArray style =
        "<STYLE TYPE=\"text/css\"><!--\r\n"
        "P { margin-left: 8pt; margin-right: 8pt; margin-bottom: 2pt; margin-top: 2pt; font-size: "
        "14pt;\r\n"
        "    text-align: center; font-family: Tahoma, Arial, sans-serif; font-weight: bold; color: "
        "white; }\r\n"
        ".FRFRCC { Name: French; lang: fr-FR ; SAMIType: CC; }\r\n"
        ".ENUSCC { Name: English; LANG:en-US; SAMIType: CC; }\r\n"
        "--></STYLE>\r\n";
    const QByteArray body =
        "</HEAD>\r\n<BODY>\r\n<SYNC Start=0><P Class=FRFRCC>lang: "
        "xx;</P>\r\n</BODY>\r\n</SAMI>\r\n";
    // Each case gives the bytes, the expected return (1 when the file is taken as SAMI) and the
    // expected list. In the chunk case the padding puts "<STYLE" at offset 252, so its six bytes
    // straddle the 255-byte boundary, three on each side.
    struct Case {
        const char* what;
        QByteArray bytes;
        int result;
        QStringList list;
    } cases[] = {
        // The block ends at "</style": the declaration in the body is not read.
        {"two classes", head + style + body, 1, {"fr-fr", "en-us"}},
        {"no style block", head + body, 1, {"xx"}},
        {"no declarations", head + "<STYLE></STYLE></HEAD></SAMI>", 1, {}},
        {"declaration without its end", head + "<STYLE> .A { lang: fr-fr }</STYLE>", 1, {""}},
        {"no sami tag", "<HTML>" + style, 0, {}},
        {"sami tag past the first chunk", QByteArray(300, ' ') + head + style, 0, {}},
        {"empty", "", 0, {}},
        {"binary", QByteArray("\x00\x01<SAMI>\x00 lang: fr;", 20), 0, {}},
        // Markers are looked for per 255-byte chunk: "<style" split over two
        // chunks is missed, and so the whole file is read.
        {"style marker across chunks",
         head + QByteArray(255 - head.size() - 3, ' ') + style + "lang: late;",
         1,
         {"fr-fr", "en-us", "late"}},
    };
    const QString path = Path(QStringLiteral("film.smi"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.bytes);
        // The list starts with a stale entry, so each case also checks that the list is cleared
        // before it is filled.
        QStringList list{QStringLiteral("stale")};
        EXPECT_EQ(CDM::GetSAMILanguages(path, list), c.result);
        EXPECT_EQ(list, c.list);
        // The same bytes read from memory (as the fuzz target reads them).
        QByteArray bytes = c.bytes;
        // The QBuffer wraps a copy, because it needs a non-const array.
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        list = QStringList{QStringLiteral("stale")};
        EXPECT_EQ(CDM::GetSAMILanguages(buffer, list), c.result);
        EXPECT_EQ(list, c.list);
    }
    QStringList list{QStringLiteral("stale")};
    // A missing file returns 0 and still clears the list.
    EXPECT_EQ(CDM::GetSAMILanguages(Path(QStringLiteral("missing.smi")), list), 0);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(MovieLanguagesTest, AudioStreamLanguages) {
    // Tests that need the shared film are skipped when it could not be made.
    const SharedTestFilm& f = SharedFilm();
    if (!f.ok) GTEST_SKIP() << "no test film: " << f.why.toStdString();
    QStringList list{QStringLiteral("stale")};
    EXPECT_EQ(CDM::GetMovieLanguages(f.film.path, list), 1);
    EXPECT_EQ(list, (QStringList{QStringLiteral("fr-fr"), QStringLiteral("en-us")}));

    const QString truncated = Path(QStringLiteral("truncated.wmv"));
    // Only the first 64 bytes of the film are kept. Opening this file must fail just as for a
    // missing one.
    WriteFile(truncated, ReadFile(f.film.path).left(64));
    for (const QString& bad : {Path(QStringLiteral("missing.wmv")), truncated}) {
        // The list still holds the good film's languages, so clearing is checked too.
        EXPECT_EQ(CDM::GetMovieLanguages(bad, list), 0);
        EXPECT_TRUE(list.isEmpty());
        // Each failure logs a line naming the open call.
        EXPECT_TRUE(LogMessages().last().contains(
            QStringLiteral(": [CDM::GetMovieLanguages:pReader->Open(path):Ln")))
            << LogMessages().last().toStdString();
    }
    // The first logged line comes from the missing file, the first path in the loop.
    EXPECT_TRUE(LogMessages().first().endsWith(
        QStringLiteral("HRESULT : 80070002  INFO : No such file or directory")));
}

// ---- The manager's licence operations ----

class LicenceHandlersTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        const SharedTestFilm& f = SharedFilm();
        // Skipping in SetUp also skips the test body.
        if (!f.ok) GTEST_SKIP() << "no test film: " << f.why.toStdString();
        UsePartnerIni("[Partner]\nDownloadHost=127.0.0.1\n");
        // A fresh key pair is made per test. Only the public half goes to the store; the private
        // half signs licences in License.
        ASSERT_TRUE(media::MakeLicenceKeyPair(m_private, m_public));
        store = std::make_shared<media::LicenceStore>(m_public, Path(QStringLiteral("licences")));
        filmBytes = ReadFile(f.film.path);
        server.Serve("/A/poster.jpg", {.size = 2000});
        // The real film bytes are served, so the downloaded film carries a readable header.
        server.Serve("/A/film.wmv", {.body = filmBytes.toStdString()});
        server.Serve("/A/film.smi", {.size = 300});
        root = Home() + QStringLiteral("/My Videos/KOVAL");
    }
    void TearDown() override {
        // The manager is dropped first, so its workers stop before the server does.
        dm.reset();
        server.Stop();
        // The gate probe is a static setting, so it is cleared for the tests that follow.
        CDrmThread::SetGateProbe({});
        TestEnv::TearDown();
    }
    CDM& NewManager() {
        dm = std::make_unique<CDM>();
        // The listener and store are set before Initialize.
        dm->SetListener(&listener);
        dm->SetLicenceStore(store);
        EXPECT_EQ(dm->Initialize(), 0);
        return *dm;
    }
    void AddOrder(const QString& id) {
        ASSERT_EQ(dm->AddDownload(id), 0);
        // The title names the film's folder, which PlaceFilm writes to as root/Film <id>/film.wmv.
        dm->SetDownloadValue(id, listkey::Title, QStringLiteral("Film ") + id);
        dm->SetDownloadValue(id, listkey::Date, QStringLiteral("1"));
        // Each order's files are served under /<id>/, but routes exist only under /A/.
        const std::string base = "/" + id.toStdString();
        dm->AddFile(id, 0, QString::fromStdString(server.Url(base + "/poster.jpg")));
        dm->AddFile(id, 1, QString::fromStdString(server.Url(base + "/film.wmv")));
        dm->AddFile(id, 2, QString::fromStdString(server.Url(base + "/film.smi")));
    }
    // The film stops arriving after its header, so its download keeps running.
    void StallFilm() {
        FaultServer::Route route;
        route.body = filmBytes.toStdString();
        route.fault = FaultServer::Fault::Stall;
        route.faultAt = 40000;
        route.stallMs = 20000;
        server.Serve("/A/film.wmv", route);
    }
    // The film of an order, on disk as a finished download leaves it.
    QString PlaceFilm(const QString& id) {
        const QString path = root + QStringLiteral("/Film ") + id + QStringLiteral("/film.wmv");
        WriteFile(path, filmBytes);
        return path;
    }
    void License(QList<media::LicenceStateEntry> play) {
        media::LicenceDocument doc;
        // The licence is bound to the shared film's key id and key, so readers of any placed copy
        // of the film find it.
        doc.keyId = SharedFilm().film.keyId;
        doc.contentKey = SharedFilm().film.key;
        doc.issued = std::time(nullptr);
        // Only the play action gets rights, made of the given entries.
        doc.rights.insert(QString::fromLatin1(media::kActionPlay), play);
        // The licence is signed with the private key, so the store checks it against the public
        // key it holds.
        ASSERT_TRUE(store->Add(media::SignLicence(doc, m_private)));
    }
    // An entry has no dates unless some are given.
    static media::LicenceStateEntry Entry(int category, QList<int64_t> dates = {}) {
        media::LicenceStateEntry e;
        e.category = category;
        e.dates = std::move(dates);
        return e;
    }

    // Exposed so a test can put the key into partner.ini as base64.
    const QByteArray& PublicKey() const { return m_public; }

    TestApplication app;
    FaultServer server;
    Listener listener;
    std::shared_ptr<media::LicenceStore> store;
    std::unique_ptr<CDM> dm;
    QByteArray filmBytes;
    QString root;

private:
    QByteArray m_private, m_public;
};

// The road of a download: once its header is on disk the manager reads the
// licence and the header; the state reaches the listener and the attributes the list.
TEST_F(LicenceHandlersTest, HeaderOnDiskStartsAReader) {
    CDM& m = NewManager();
    // A category 4 entry with one date ten days (864000 s) from now.
    License({Entry(4, {std::time(nullptr) + 864000})});
    AddOrder(QStringLiteral("A"));
    ASSERT_EQ(m.StartDownload(QStringLiteral("A"), false), 0);
    // The state may arrive before the download ends. Both waits use the long reader timeout.
    ASSERT_TRUE(PumpUntil([&] { return !listener.states.empty(); }, kReaderWaitMs));
    ASSERT_TRUE(PumpUntil(
        [&] { return m.GetDownloadValue(QStringLiteral("A"), listkey::Progress) == "100.00"; }));
    ASSERT_TRUE(PumpUntil([&] { return m.WorkerCount() == 0; }, kReaderWaitMs));

    // Both reads ran: the header and the licence.
    EXPECT_TRUE(LogHas(QStringLiteral("Getting header info vti_id : A")));
    EXPECT_TRUE(LogHas(QStringLiteral("Current DRM info vti_id : A")));
    ASSERT_EQ(listener.states.size(), 1u);
    EXPECT_EQ(listener.states[0].first, QStringLiteral("A"));
    const LicenceRights play = RightsOf(listener.states[0].second, 0);
    EXPECT_EQ(play.state, 2u);
    // About 864000 seconds must be left. The 120 s tolerance covers the time the test itself took.
    EXPECT_NEAR(static_cast<double>(play.seconds), 864000.0, 120.0);

    media::AsfHeader header;
    ASSERT_TRUE(media::ReadAsfHeader(SharedFilm().film.path, header).ok());
    EXPECT_EQ(m.GetDownloadValue(QStringLiteral("A"), listkey::Duration),
              QString::number(header.Attribute(QStringLiteral("Duration"))->number / 10000000));
    EXPECT_EQ(m.GetDownloadValue(QStringLiteral("A"), listkey::Bitrate),
              QString::number(header.Attribute(QStringLiteral("Bitrate"))->number));
}

TEST_F(LicenceHandlersTest, HeaderValuesKnownReadOnlyTheLicence) {
    CDM& m = NewManager();
    AddOrder(QStringLiteral("A"));
    // A duration already in the list means the header need not be read.
    m.SetDownloadValue(QStringLiteral("A"), listkey::Duration, QStringLiteral("5400"));
    std::vector<std::pair<QString, int>> started;
    // The starter records each reader's path and mode and returns no worker, so no reader actually
    // runs.
    m.SetLicenceReaderStarter(
        [&](const QString& path, const QString& id, std::shared_ptr<NotifyTarget>, int mode) {
            started.emplace_back(path, mode);
            (void)id;
            return std::shared_ptr<WorkerThread>();
        });
    m.OnDrmInfo();  // nothing runs: nothing starts
    EXPECT_TRUE(started.empty());
    StallFilm();
    ASSERT_EQ(m.StartDownload(QStringLiteral("A"), false), 0);
    // Because the film stalls, the download is still running when the reader is asked for.
    ASSERT_TRUE(PumpUntil([&] { return !started.empty(); }, kReaderWaitMs));
    EXPECT_EQ(started[0].first, m.GetMoviePath(QStringLiteral("A")));
    // With the duration known, the reader is started in mode 1 and the header log line stays
    // absent.
    EXPECT_EQ(started[0].second, 1);
    EXPECT_FALSE(LogHas(QStringLiteral("Getting header info vti_id : A")));
}

TEST_F(LicenceHandlersTest, RefreshLicenseReadsTheFilmAgain) {
    CDM& m = NewManager();
    AddOrder(QStringLiteral("A"));
    PlaceFilm(QStringLiteral("A"));
    // A manager that was never initialised refuses with -1.
    EXPECT_EQ(CDM().RefreshLicense(QStringLiteral("A"), true), -1);  // not initialised

    // No licence yet: no rights, and no attributes asked for.
    ASSERT_EQ(m.RefreshLicense(QStringLiteral("A"), false), 0);
    // The reader counts as a worker while it runs.
    EXPECT_EQ(m.WorkerCount(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return listener.states.size() == 1 && m.WorkerCount() == 0; },
                          kReaderWaitMs));
    // Without a licence the play state is 0.
    EXPECT_EQ(RightsOf(listener.states[0].second, 0).state, 0u);
    // Passing false asks for no header, so Duration stays empty.
    EXPECT_EQ(m.GetDownloadValue(QStringLiteral("A"), listkey::Duration), QString());

    // With an unlimited licence, and the header this time.
    License({Entry(1)});
    ASSERT_EQ(m.RefreshLicense(QStringLiteral("A"), true), 0);
    ASSERT_TRUE(PumpUntil([&] { return listener.states.size() == 2 && m.WorkerCount() == 0; },
                          kReaderWaitMs));
    EXPECT_EQ(listener.states[1].first, QStringLiteral("A"));
    const LicenceRights play = RightsOf(listener.states[1].second, 0);
    // An unlimited licence reports state 3 with these count and seconds values.
    EXPECT_EQ(play.state, 3u);
    EXPECT_EQ(play.count, 99u);
    EXPECT_EQ(play.seconds, 99999999);
    EXPECT_FALSE(m.GetDownloadValue(QStringLiteral("A"), listkey::Duration).isEmpty());
    EXPECT_FALSE(m.GetDownloadValue(QStringLiteral("A"), listkey::Bitrate).isEmpty());

    // A film that is gone: the error is logged, the state is zeros.
    QFile::remove(m.GetMoviePath(QStringLiteral("A")));
    // The call still succeeds. The failure shows only in the state and the log.
    ASSERT_EQ(m.RefreshLicense(QStringLiteral("A"), false), 0);
    ASSERT_TRUE(PumpUntil([&] { return listener.states.size() == 3 && m.WorkerCount() == 0; },
                          kReaderWaitMs));
    // Every value of the state is zero.
    for (uint32_t v : listener.states[2].second.value) EXPECT_EQ(v, 0u);
    bool logged = false;
    for (const QString& line : LogMessages())
        logged |= line.startsWith(
            QStringLiteral("#-2147024894: [CDrmThread::InitInstance:DrmThread: Open failed:Ln"));
    EXPECT_TRUE(logged);
}

TEST_F(LicenceHandlersTest, ExitWaitIncludesReaders) {
    CDM& m = NewManager();
    AddOrder(QStringLiteral("A"));
    PlaceFilm(QStringLiteral("A"));
    // These hold the reader inside the gate until the test lets it go.
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false, letGo = false;
    CDrmThread::GateProbe probe;
    // Runs on the reader thread once it passes the gate. It signals that it is inside, then blocks
    // until letGo is set.
    probe.passed = [&](const CDrmThread&) {
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return letGo; });
    };
    CDrmThread::SetGateProbe(probe);
    ASSERT_EQ(m.RefreshLicense(QStringLiteral("A"), false), 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits up to 120 s for the reader to reach the gate.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return inside; }));
    }
    EXPECT_EQ(m.WorkerCount(), 1u);
    // Lets the reader go once the manager has stopped taking notices, that is, while
    // it waits for its workers.
    const std::shared_ptr<NotifyTarget> target = m.NotificationTarget();
    std::thread release([&] {
        // Releasing earlier would let the reader finish before the manager's wait began, and the
        // log check below would then not prove the wait covered it.
        WaitUntil([&] { return !target->Alive(); }, 30000);
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
        cv.notify_all();
    });
    // Blocks until the held reader is released and has finished.
    dm.reset();
    release.join();
    bool waited = false;
    for (const QString& line : LogMessages())
        waited |= line.startsWith(QStringLiteral("Threads: 1 Time: ")) &&
                  line.endsWith(QStringLiteral("WAIT_OBJECT_0"));
    EXPECT_TRUE(waited);
}

TEST_F(LicenceHandlersTest, TouchMovieFileAndNewLicence) {
    CDM& m = NewManager();
    AddOrder(QStringLiteral("A"));
    AddOrder(QStringLiteral("B"));
    const QString film = PlaceFilm(QStringLiteral("A"));
    // Backdated 40 days, so a fresh creation time can be told apart from the old one.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-40);
    {
        QFile f(film);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // The creation time is set separately, because the QFile call above set only the modification
    // time.
    ASSERT_TRUE(media::SetCreationTime(film, old.toSecsSinceEpoch()));

    EXPECT_EQ(CDM().OnNewLicense(QStringLiteral("A")), -1);
    // Taken before the call, so the new creation time must be no earlier than this.
    const int64_t before = std::time(nullptr);
    EXPECT_EQ(m.OnNewLicense(QStringLiteral("A")), 0);
    EXPECT_TRUE(LogHas(QStringLiteral("New license for : A")));
    int64_t created = 0;
    ASSERT_TRUE(media::ReadCreationTime(film, created));
    EXPECT_GE(created, before);
    // Its other times are kept.
    EXPECT_EQ(QFileInfo(film).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());

    // B's film is not on disk.
    EXPECT_EQ(m.TouchMovieFile(QStringLiteral("B")), 2);
    EXPECT_TRUE(LogHas(QStringLiteral("Unable to get status from vti_id = B")));
    EXPECT_EQ(m.TouchMovieFile(QStringLiteral("nobody")), 2);
}

TEST_F(LicenceHandlersTest, PlayableWhileDownloading) {
    CDM& m = NewManager();
    EXPECT_FALSE(CDM().IsPlayableWhileDownloading());
    AddOrder(QStringLiteral("A"));
    EXPECT_FALSE(m.IsPlayableWhileDownloading());  // nothing runs
    // No reader is started, so Duration holds only what the test sets.
    m.SetLicenceReaderStarter([](const QString&, const QString&, std::shared_ptr<NotifyTarget>,
                                 int) { return std::shared_ptr<WorkerThread>(); });
    // The stalled film keeps the download running.
    StallFilm();
    ASSERT_EQ(m.StartDownload(QStringLiteral("A"), false), 0);
    EXPECT_FALSE(m.IsPlayableWhileDownloading());  // no duration yet
    m.SetDownloadValue(QStringLiteral("A"), listkey::Duration, QStringLiteral("5400"));
    // TimeLeft is 999999 before any progress arrives.
    EXPECT_EQ(m.TimeLeft(), 999999);
    EXPECT_FALSE(m.IsPlayableWhileDownloading());  // no estimate yet
    struct Case {
        int timeLeft;
        bool playable;
    } cases[] = {{4499, true}, {4500, false}, {0, true}, {10000, false}};
    for (const Case& c : cases) {
        ProgressSnapshot p;
        p.vti_id = QStringLiteral("A");
        p.n = 1;
        p.progress = 1.0f;
        p.timeLeft = c.timeLeft;
        // Each snapshot feeds a new time left into the check.
        m.OnProgress(p);
        EXPECT_EQ(m.IsPlayableWhileDownloading(), c.playable) << c.timeLeft;
    }
}

TEST_F(LicenceHandlersTest, UpgradeAndPlatformReport) {
    EXPECT_EQ(CDM().GetPlatformReport(), QString());  // never initialised
    CDM& m = NewManager();
    const QString report = m.GetPlatformReport();
    EXPECT_TRUE(report.startsWith(QStringLiteral("isWMPInstantiable: "))) << report.toStdString();
    // The report has five line breaks.
    EXPECT_EQ(report.count(QLatin1Char('\n')), 5);
    EXPECT_EQ(m.Individualize(), -1);
    // Individualize fails and logs the failure code.
    EXPECT_TRUE(LogHas(QStringLiteral("Failed to start individualization 0x80004001")));
}

// Without a store given, readers look in the user's licence store with the key of
// partner.ini.
TEST_F(LicenceHandlersTest, ProgramStoreUsesThePartnerKey) {
    // The public key goes into partner.ini as base64.
    UsePartnerIni("[Partner]\nDownloadHost=127.0.0.1\nLicenceKey=" + PublicKey().toBase64() + "\n");
    // A store made with only the key uses the user's default folder, checked next. The licence is
    // added there.
    store = std::make_shared<media::LicenceStore>(PublicKey());
    ASSERT_EQ(store->Folder(), Path(QStringLiteral("data/Tavimo/licences")));
    License({Entry(1)});
    // No store is given, so the manager must find the licence on its own.
    dm = std::make_unique<CDM>();
    dm->SetListener(&listener);
    ASSERT_EQ(dm->Initialize(), 0);
    AddOrder(QStringLiteral("A"));
    PlaceFilm(QStringLiteral("A"));
    ASSERT_EQ(dm->RefreshLicense(QStringLiteral("A"), false), 0);
    ASSERT_TRUE(PumpUntil([&] { return listener.states.size() == 1 && dm->WorkerCount() == 0; },
                          kReaderWaitMs));
    EXPECT_EQ(RightsOf(listener.states[0].second, 0).state, 3u);
}
