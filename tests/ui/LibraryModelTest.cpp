// The library model's rules with a scripted download manager and a recording
// window: end-of-download reports, connection changes, repeated starts, disk-space
// recovery, the status balloon, download-state handling, hide and quit.
#include <gtest/gtest.h>

#include "app/base/Settings.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"
#include "tests/ui/FakeLibrary.h"
#include "ui/core/CLibraryModel.h"
#include "ui/strings/StringTable.h"

class LibraryModelTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        model.SetReporter([this](const QString& vhi_id) { reports << vhi_id; });
        model.SetShutdown([this](int ms) { shutdowns << ms; });
        model.SetFreeSpaceQuery([this](const QString& path) { return freeBytes.value(path, -1); });
        model.SetClock([] { return int64_t{1700000000}; });
    }
    // Films A, B and C (Alpha, Beta, Gamma; purchases VA, VB, VC), bought in that
    // order and not started, loaded into the model.
    void LoadThreeFilms() {
        const char* films[][3] = {{"A", "Alpha", "VA"}, {"B", "Beta", "VB"}, {"C", "Gamma", "VC"}};
        int date = 0;
        for (const auto& f : films)
            dm.AddFilm(QLatin1String(f[0]), QLatin1String(f[1]), 10, 0, ++date,
                       QStringLiteral("/films"), QLatin1String(f[2]));
        model.LoadItems();
    }
    void Ticks(int n) {
        for (int i = 0; i < n; ++i) model.Tick();
    }

    FakeManager dm;
    RecordingView view;
    CLibraryModel model{dm, view};
    QStringList reports;
    QList<int> shutdowns;
    QMap<QString, int64_t> freeBytes;
};

TEST_F(LibraryModelTest, LoadItemsReadsTheListAndStartsWhatEachFilmNeeds) {
    dm.AddFilm(QStringLiteral("NEW"), QStringLiteral("New"), 10, 0, 30, QStringLiteral("/films"),
               QStringLiteral("V3"));
    dm.AddFilm(QStringLiteral("DONE"), QStringLiteral("Done"), 200, 100, 20,
               QStringLiteral("/films"), QStringLiteral("V2"), true);
    dm.AddFilm(QStringLiteral("CUR"), QStringLiteral("Cur"), 50, 0, 10);
    dm.current = QStringLiteral("CUR");
    dm.playable = true;
    model.LoadItems();

    ASSERT_EQ(model.Items().size(), 3u);
    const ItemStruct* done = model.Find(QStringLiteral("DONE"));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->size, 200);
    EXPECT_EQ(done->adult, 1);  // "TRUE" ignoring case
    EXPECT_EQ(done->active, 1);
    EXPECT_EQ(done->error, -1);
    EXPECT_EQ(done->Play().state, 1);
    EXPECT_EQ(done->Play().secondsLeft, -2);
    EXPECT_EQ(done->filmPath, QStringLiteral("/films/Done/film.wmv"));
    EXPECT_EQ(done->subtitlePath, QStringLiteral("/films/Done/film_SMI.smi"));
    EXPECT_EQ(model.Find(QStringLiteral("CUR"))->active, 1);  // playable while downloading
    EXPECT_EQ(model.LatestVhi(), QStringLiteral("V3"));

    // Not started and not current: tested; every other film: its licence read.
    EXPECT_EQ(model.Find(QStringLiteral("NEW"))->initialising, 1);
    EXPECT_EQ(dm.calls, (QStringList{QStringLiteral("test:NEW"), QStringLiteral("licence:DONE"),
                                     QStringLiteral("licence:CUR")}));
}

TEST_F(LibraryModelTest, AFinishedFilmIsReportedOnceWithOneBalloon) {
    dm.AddFilm(QStringLiteral("A"), QStringLiteral("Alpha"), 10, 0, 1, QStringLiteral("/f"),
               QStringLiteral("777"));
    dm.AddFilm(QStringLiteral("X"), QStringLiteral("Xxx"), 10, 0, 2, QStringLiteral("/f"),
               QStringLiteral("778"), true);
    dm.AddFilm(QStringLiteral("B"), QStringLiteral("Beta"), 10, 0, 3);
    model.LoadItems();
    dm.current = QStringLiteral("A");
    dm.liveProgress = 40;
    Ticks(3);
    EXPECT_TRUE(reports.isEmpty());

    // The manager moves on: the finished film is reported at that tick only.
    dm.films[QStringLiteral("A")].progress = 100;
    dm.current = QStringLiteral("X");
    Ticks(3);
    ASSERT_EQ(reports, QStringList{QStringLiteral("777")});
    ASSERT_EQ(view.balloons.size(), 1);
    EXPECT_EQ(view.balloons[0][0], UiString(102));
    EXPECT_EQ(view.balloons[0][1],
              QStringLiteral(u"Téléchargement de «\u00a0Alpha\u00a0» terminé"));

    // Back to the finished film and away again (a repeated start): no second report.
    dm.films[QStringLiteral("X")].progress = 100;
    dm.current = QStringLiteral("a");  // the same film, other case: no change
    Ticks(1);
    EXPECT_EQ(reports.size(), 2);
    EXPECT_EQ(view.balloons.last()[1], UiString(200));  // an adult film's title is not shown
    dm.current = QStringLiteral("B");
    Ticks(1);
    dm.current = QStringLiteral("A");
    Ticks(1);
    dm.current = QString();
    Ticks(2);
    EXPECT_EQ(reports.size(), 2);
    EXPECT_EQ(view.balloons.size(), 2);
    EXPECT_EQ(model.Find(QStringLiteral("B"))->active, 0);  // left below 100 %
}

// Quitting before the next tick still reports what finished since the last one,
// once, and nothing that is unfinished.
TEST_F(LibraryModelTest, FilmsFinishedSinceTheLastTickAreReportedOnQuit) {
    LoadThreeFilms();
    dm.current = QStringLiteral("A");
    Ticks(1);
    // A finishes and B, current only between ticks, finishes unseen; C is current.
    dm.films[QStringLiteral("A")].progress = 100;
    dm.films[QStringLiteral("B")].progress = 100;
    dm.current = QStringLiteral("C");
    model.ReportPendingEnds();
    EXPECT_EQ(reports, (QStringList{QStringLiteral("VA"), QStringLiteral("VB")}));
    model.ReportPendingEnds();
    Ticks(1);
    EXPECT_EQ(reports.size(), 2);
}

TEST_F(LibraryModelTest, ConnectionChangesReachTheWindow) {
    dm.connected = true;
    Ticks(2);
    dm.connected = false;
    Ticks(2);
    dm.connected = true;
    Ticks(1);
    EXPECT_EQ(view.connections, (QList<bool>{true, false, true}));
    EXPECT_TRUE(model.IsConnected());
}

TEST_F(LibraryModelTest, AFailingCurrentDownloadIsStartedAgainEverySixthTick) {
    dm.AddFilm(QStringLiteral("A"), QStringLiteral("Alpha"), 10, 5);
    model.LoadItems();
    dm.calls.clear();
    dm.current = QStringLiteral("A");
    Ticks(1);  // the change: countdown 5
    dm.lastCode = 12;
    Ticks(5);
    EXPECT_EQ(dm.Count(QStringLiteral("start:A")), 0);
    Ticks(1);
    EXPECT_EQ(dm.Count(QStringLiteral("start:A")), 1);
    Ticks(6);
    EXPECT_EQ(dm.Count(QStringLiteral("start:A")), 2);
    // A download without an error state is left alone.
    dm.lastCode = -1;
    Ticks(12);
    EXPECT_EQ(dm.Count(QStringLiteral("start:A")), 2);
}

TEST_F(LibraryModelTest, AFilmStoppedForLackOfSpaceRestartsOnceItsVolumeHasRoom) {
    struct Case {
        int64_t freeMiB;
        int restarted;
    };
    // Two films of 100 MiB on one volume; each needs more than its size plus 10 %,
    // and the first one restarted takes its size from the volume's free space.
    const Case cases[] = {{105, 0}, {110, 0}, {111, 1}, {210, 1}, {211, 2}};
    for (const Case& c : cases) {
        FakeManager local;
        RecordingView localView;
        CLibraryModel m(local, localView);
        m.SetFreeSpaceQuery([&](const QString&) { return c.freeMiB << 20; });
        local.AddFilm(QStringLiteral("A"), QStringLiteral("Alpha"), 100, 0, 1);
        local.AddFilm(QStringLiteral("B"), QStringLiteral("Beta"), 100, 0, 2);
        m.LoadItems();
        m.OnDownloadState(QStringLiteral("A"), kErrNoDiskSpace);
        m.OnDownloadState(QStringLiteral("B"), kErrNoDiskSpace);
        local.calls.clear();
        m.Tick();
        const QStringList tests = local.calls.filter(QStringLiteral("test:"));
        EXPECT_EQ(tests.size(), c.restarted) << c.freeMiB;
        for (const QString& id : {QStringLiteral("A"), QStringLiteral("B")}) {
            const bool restarted = tests.contains(QStringLiteral("test:") + id);
            EXPECT_EQ(m.Find(id)->error, restarted ? 0 : kErrNoDiskSpace)
                << c.freeMiB << id.toStdString();
            EXPECT_EQ(m.Find(id)->initialising, restarted ? 1 : 0);
        }
        // A restarted film no longer waits for space: the next tick leaves it alone.
        m.Tick();
        for (const QString& t : tests) EXPECT_EQ(local.Count(t), 1) << c.freeMiB;
    }
}

TEST_F(LibraryModelTest, StatusBalloonFollowsThePointerAndCutsLongTexts) {
    dm.AddFilm(QStringLiteral("A"), QString(300, QLatin1Char('t')), 10, 5);
    model.LoadItems();
    dm.current = QStringLiteral("A");
    dm.speed = 120;
    dm.timeLeft = 3 * 3600 + 4 * 60 + 5;
    Ticks(2);
    EXPECT_TRUE(view.balloons.isEmpty());  // the pointer is not on the icon

    model.OnTrayMouseMove(view.cursor);
    Ticks(1);
    ASSERT_EQ(view.balloons.size(), 1);
    EXPECT_EQ(view.balloons[0][0], QStringLiteral(u"Téléchargement en cours à 120 Ko/s"));
    const QString text = view.balloons[0][1];
    EXPECT_LE(text.size(), CLibraryModel::kBalloonTextMax);
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n..."))) << text.toStdString();

    // The pointer moved away: no more balloons.
    view.cursor = QPoint(50, 50);
    Ticks(2);
    EXPECT_EQ(view.balloons.size(), 1);

    // Offline: the not-connected title and a blank text.
    model.OnTrayMouseMove(view.cursor);
    dm.connected = false;
    Ticks(1);
    ASSERT_EQ(view.balloons.size(), 2);
    EXPECT_EQ(view.balloons[1], (QStringList{UiString(111), QStringLiteral(" ")}));
}

TEST_F(LibraryModelTest, BalloonTextCutAndRemainingTime) {
    const QString line(100, QLatin1Char('x'));
    const struct {
        QString in, out;
    } cuts[] = {
        {QString(255, QLatin1Char('y')), QString(255, QLatin1Char('y'))},
        {line + QLatin1Char('\n') + line + QLatin1Char('\n') + line,
         line + QLatin1Char('\n') + line + QStringLiteral("\n...")},
        {QString(256, QLatin1Char('z')), QString(250, QLatin1Char('z')) + QStringLiteral("\n...")},
    };
    for (const auto& c : cuts) EXPECT_EQ(CLibraryModel::CutBalloonText(c.in), c.out);

    const struct {
        int64_t seconds;
        const char* text;
    } spans[] = {
        {5, " 05 s"}, {65, " 01 m 05 s"}, {3600, " 01 h 00 m 00 s"}, {90061, " 01 h 01 m 01 s"}};
    for (const auto& s : spans)
        EXPECT_EQ(CLibraryModel::FormatRemaining(s.seconds), QLatin1String(s.text)) << s.seconds;
}

TEST_F(LibraryModelTest, DownloadStateEvents) {
    dm.AddFilm(QStringLiteral("A"), QStringLiteral("Alpha"), 10, 0, 1);
    dm.AddFilm(QStringLiteral("B"), QStringLiteral("Beta"), 10, 0, 2);
    model.LoadItems();
    dm.calls.clear();

    model.OnDownloadState(QStringLiteral("nobody"), 0);  // unknown: ignored
    EXPECT_TRUE(dm.calls.isEmpty());

    model.OnDownloadState(QStringLiteral("A"), 7);
    EXPECT_EQ(model.Find(QStringLiteral("A"))->error, 7);
    EXPECT_EQ(model.Find(QStringLiteral("A"))->initialising, 0);
    EXPECT_TRUE(LogHas(QStringLiteral("Error found : vti_id:A error:7")));
    EXPECT_TRUE(dm.calls.isEmpty());

    // A test that ended well while another film waits: its licence is read.
    model.OnDownloadState(QStringLiteral("A"), 0);
    EXPECT_EQ(dm.calls, QStringList{QStringLiteral("licence:A")});
    // With nothing else waiting, the film starts.
    dm.films[QStringLiteral("B")].progress = 100;
    model.AddOrUpdateItem(QStringLiteral("B"));
    dm.calls.clear();
    model.OnDownloadState(QStringLiteral("A"), 0);
    EXPECT_EQ(dm.calls, QStringList{QStringLiteral("start:A")});
    // While a download runs, only the licence is read.
    dm.current = QStringLiteral("B");
    dm.calls.clear();
    model.OnDownloadState(QStringLiteral("A"), 0);
    EXPECT_EQ(dm.calls, QStringList{QStringLiteral("licence:A")});

    LicenceStateRecord record;
    record.value[1] = 3;
    model.OnLicenceState(QStringLiteral("A"), record);
    EXPECT_EQ(model.Find(QStringLiteral("A"))->Play().state, 3);
    EXPECT_EQ(model.Find(QStringLiteral("A"))->licenceReadAt, 1700000000);
}

TEST_F(LibraryModelTest, FirstHideExplainsOnce) {
    model.ShowMainWindow(false, false);
    EXPECT_TRUE(model.IsVisible());
    model.HideMainWindow();
    model.HideMainWindow();
    EXPECT_FALSE(model.IsVisible());
    ASSERT_EQ(view.balloons.size(), 1);
    EXPECT_EQ(view.balloons[0], (QStringList{UiString(102), UiString(103)}));
    EXPECT_EQ(Settings::Get(QStringLiteral("FirstUse")), QStringLiteral("no"));
}

TEST_F(LibraryModelTest, QuitAsksWhileADownloadRunsAndIsRefusedUnderADialog) {
    dm.AddFilm(QStringLiteral("A"), QStringLiteral("Alpha"), 10, 5);
    model.LoadItems();
    dm.current = QStringLiteral("A");
    model.Tick();  // connected
    model.StartTimer();

    view.dialogOpen = true;
    EXPECT_FALSE(model.QuitApplication());
    EXPECT_TRUE(view.questions.isEmpty());

    view.dialogOpen = false;
    view.answer = false;
    EXPECT_FALSE(model.QuitApplication());
    EXPECT_EQ(view.questions, QStringList{UiString(142)});
    EXPECT_TRUE(shutdowns.isEmpty());
    EXPECT_TRUE(model.TimerActive());

    view.answer = true;
    EXPECT_TRUE(model.QuitApplication());
    EXPECT_EQ(shutdowns, QList<int>{100});
    EXPECT_FALSE(model.TimerActive());

    // A second start's quit request: one second of grace.
    model.OnQuitRequest();
    EXPECT_EQ(shutdowns, (QList<int>{100, 1000}));
}

// Films tested while another waits and nothing downloads: a tick starts the
// earliest purchase; a film completed between two ticks gets its progress and one
// report.
TEST_F(LibraryModelTest, IdleTickStartsTheEarliestWaitingAndCatchesUnseenCompletions) {
    LoadThreeFilms();
    model.OnDownloadState(QStringLiteral("B"), 0);
    model.OnDownloadState(QStringLiteral("A"), 0);
    dm.calls.clear();
    // C completed while the model did not look.
    dm.films[QStringLiteral("C")].progress = 100;
    Ticks(1);
    EXPECT_TRUE(dm.calls.contains(QStringLiteral("start:A"))) << dm.calls.join(' ').toStdString();
    EXPECT_FALSE(dm.calls.contains(QStringLiteral("start:B")));
    EXPECT_EQ(model.Find(QStringLiteral("C"))->progress, 100.0f);
    Ticks(2);
    EXPECT_EQ(reports.filter(QStringLiteral("VC")).size(), 1) << reports.join(' ').toStdString();
}
