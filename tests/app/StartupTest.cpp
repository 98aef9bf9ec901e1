// The program's start-up as real processes on a private session bus.
#include <QFile>
#include <QProcess>

#include "app/Registration.h"
#include "platform/Registry.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestEnv.h"

// The child processes inherit the environment, so the offscreen platform lets them start without a
// display. Every started process is kept in running so that TearDown can kill any left over.
class StartupTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        ASSERT_TRUE(bus.Start());
    }
    void TearDown() override {
        for (auto& p : running) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        bus.Stop();
        TestEnv::TearDown();
    }
    QProcess* Start(const QStringList& args) {
        running.push_back(std::make_unique<QProcess>());
        QProcess* p = running.back().get();
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(QStringLiteral(TAVAGENT_BIN), args);
        // A failed start is reported but the pointer is still returned, so the test carries on and
        // the process is cleaned up in TearDown.
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }
    // Runs a start to its end; its exit code (-1 when it did not end in time).
    int RunToEnd(const QStringList& args, int timeoutMs = 20000) {
        QProcess* p = Start(args);
        if (!p->waitForFinished(timeoutMs)) return -1;
        // A crash also yields -1, the same as a timeout, so 0 means the program ended normally
        // with exit code 0.
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }
    // The instance counts as running once it owns KOVAL.Tavagent on the private bus; later starts
    // then hand their verbs over to it.
    QProcess* StartRunningInstance(const QStringList& args = {}) {
        QProcess* p = Start(args);
        EXPECT_TRUE(bus.WaitForName(QStringLiteral("KOVAL.Tavagent")));
        return p;
    }
    int CountLog(const QString& message) const {
        // Matches whole log messages exactly, so it counts how often an event happened, not
        // substrings.
        return static_cast<int>(LogMessages().count(message));
    }

    PrivateBus bus;
    std::vector<std::unique_ptr<QProcess>> running;
};

TEST_F(StartupTest, SecondStartHandsOverAndEnds) {
    QProcess* first = StartRunningInstance();
    EXPECT_TRUE(bus.NameHasOwner(QStringLiteral("KOVAL.CoExpose")));

    // A second start with no verb ends at once with 0 and leaves the first instance untouched.
    EXPECT_EQ(RunToEnd({}), 0);  // no verb: nothing is sent
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(CountLog(QStringLiteral("Show request received")), 0);

    EXPECT_EQ(RunToEnd({QStringLiteral("-show")}), 0);
    EXPECT_EQ(CountLog(QStringLiteral("Show request received")), 1);
    EXPECT_EQ(RunToEnd({QStringLiteral("-regserver"), QStringLiteral("-show")}), 0);
    EXPECT_EQ(CountLog(QStringLiteral("Show request received")), 2);
    // After -unregserver the second start stops reading its verbs, so the following -show never
    // reaches the running instance and the count stays at 2.
    EXPECT_EQ(RunToEnd({QStringLiteral("-unregserver"), QStringLiteral("-show")}), 0);
    EXPECT_EQ(CountLog(QStringLiteral("Show request received")), 2);  // reading stopped
    EXPECT_EQ(first->state(), QProcess::Running);

    // The quit request ends the requesting process with 0. The running instance then logs "Force
    // quit !" and "Session ended !", exits with 0 and releases its bus name.
    EXPECT_EQ(RunToEnd({QStringLiteral("-quit")}), 0);
    EXPECT_TRUE(LogHas(QStringLiteral("Force quit !")));
    ASSERT_TRUE(first->waitForFinished(10000));  // about one second after the request
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(LogHas(QStringLiteral("Session ended !")));
    EXPECT_FALSE(bus.NameHasOwner(QStringLiteral("KOVAL.Tavagent")));
}

// The verb is given in upper case here and in lower case below, and both are accepted. A list
// whose only film is at 100.00 with its file present ends the program at once, without it taking
// the instance name.
TEST_F(StartupTest, CheckEndsUnlessADownloadIsIncomplete) {
    const QString root = Home() + QStringLiteral("/My Videos/KOVAL");
    WriteFile(root + QStringLiteral("/Done/film.wmv"), "film");
    const QByteArray done =
        "[General]\r\nDate=1\r\n[R1]\r\nDate=5\r\nTitle=Done\r\nLocalPath=" + root.toUtf8() +
        "\r\nFile1=http://127.0.0.1:9/x/film.wmv\r\nProgress=100.00\r\n";
    WriteFile(Path(QStringLiteral("data/Tavimo/KOVAL.ini")), done);
    EXPECT_EQ(RunToEnd({QStringLiteral("-CHECK")}), 0);
    EXPECT_TRUE(LogHas(QStringLiteral("Check didn't found any incomplete downloads. Closing...")));
    EXPECT_FALSE(bus.NameHasOwner(QStringLiteral("KOVAL.Tavagent")));

    // With a film still to fetch the program stays, as the running instance.
    WriteFile(Path(QStringLiteral("data/Tavimo/KOVAL.ini")),
              done +
                  "[R2]\r\nDate=6\r\nTitle=Part\r\nFile1=http://127.0.0.1:9/y/"
                  "film.wmv\r\nProgress=40.00\r\n");
    // With R2 still at 40.00 the program stays as the running instance. The closing message is
    // therefore still logged only once after it quits.
    QProcess* running = StartRunningInstance({QStringLiteral("-check")});
    EXPECT_EQ(running->state(), QProcess::Running);
    EXPECT_EQ(RunToEnd({QStringLiteral("-quit")}), 0);
    ASSERT_TRUE(running->waitForFinished(10000));
    EXPECT_EQ(LogMessages().count(
                  QStringLiteral("Check didn't found any incomplete downloads. Closing...")),
              1);
}

TEST_F(StartupTest, ActivationStartsTheProgramAsServer) {
    // Registration writes the bus activation file, whose Exec line starts the binary with
    // -Embedding. It also writes registry entries: LocalServer32 holds the binary path and the
    // CurVer of KOVAL.CoExpose names "KOVAL.CoExpose.1".
    ASSERT_EQ(RunToEnd({QStringLiteral("-regserver")}), 0);
    const QByteArray service = ReadFile(ActivationFile());
    EXPECT_TRUE(service.contains("Name=KOVAL.CoExpose\n")) << service.toStdString();
    EXPECT_TRUE(service.contains(QByteArray("Exec=\"") + TAVAGENT_BIN + "\" -Embedding\n"))
        << service.toStdString();
    EXPECT_TRUE(LogHas(QStringLiteral("RegServer")));
    using platform::Registry::Root;
    QString server, progId;
    platform::Registry::ReadString(
        Root::ClassesRoot, QStringLiteral("CLSID\\%1\\LocalServer32").arg(QLatin1String(kClassId)),
        {}, server, 4096);
    platform::Registry::ReadString(Root::ClassesRoot, QStringLiteral("KOVAL.CoExpose\\CurVer"), {},
                                   progId);
    EXPECT_EQ(server, QStringLiteral(TAVAGENT_BIN));
    EXPECT_EQ(progId, QStringLiteral("KOVAL.CoExpose.1"));

    // A call to the automation name when nothing runs starts the program.
    QString out;
    // Nothing runs at this point, so the ping to KOVAL.CoExpose makes the bus start the program
    // through the activation file. The program logs its embedding start and takes the Tavagent
    // name.
    EXPECT_EQ(bus.Send({QStringLiteral("--dest=KOVAL.CoExpose"), QStringLiteral("/"),
                        QStringLiteral("org.freedesktop.DBus.Peer.Ping")},
                       &out),
              0)
        << out.toStdString();
    EXPECT_TRUE(LogHas(QStringLiteral("Embedding or Automation")));
    EXPECT_TRUE(bus.WaitForName(QStringLiteral("KOVAL.Tavagent")));

    // A quit request ends it, and the next call starts it again.
    const auto ended = [&] { return LogMessages().count(QStringLiteral("Session ended !")); };
    EXPECT_EQ(RunToEnd({QStringLiteral("-quit")}), 0);
    EXPECT_TRUE(WaitUntil([&] { return ended() == 1; }));
    // The test waits for KOVAL.CoExpose to have no owner before the next ping; otherwise that ping
    // could reach the ending instance instead of starting a new one.
    EXPECT_TRUE(bus.WaitForName(QStringLiteral("KOVAL.CoExpose"), false));
    EXPECT_EQ(bus.Send({QStringLiteral("--dest=KOVAL.CoExpose"), QStringLiteral("/"),
                        QStringLiteral("org.freedesktop.DBus.Peer.Ping")},
                       &out),
              0)
        << out.toStdString();
    EXPECT_TRUE(bus.WaitForName(QStringLiteral("KOVAL.Tavagent")));

    // It ends with its bus.
    bus.Stop();
    EXPECT_TRUE(WaitUntil([&] { return ended() == 2; }));

    ASSERT_TRUE(bus.Start());
    // Unregistering needs a bus again. It removes both the activation file and the KOVAL.CoExpose
    // registry key.
    ASSERT_EQ(RunToEnd({QStringLiteral("-unregserver")}), 0);
    EXPECT_FALSE(QFile::exists(ActivationFile()));
    EXPECT_FALSE(
        platform::Registry::KeyExists(Root::ClassesRoot, QStringLiteral("KOVAL.CoExpose")));
    EXPECT_TRUE(LogHas(QStringLiteral("UnregServer")));
}

// The running instance resumes R2 at its start. Later starts with -check or -oldboy only log that
// the list belongs to the running instance and end with 0. The single "Initialization..." and
// single "Download started" show that the list was opened and R2 started only once.
TEST_F(StartupTest, SecondStartLeavesTheListToTheRunningInstance) {
    // An incomplete download the running instance resumes at its start.
    const QByteArray list =
        "[General]\r\nDate=1\r\nCurrent=R2\r\n[R2]\r\nDate=6\r\nTitle=Part\r\nLocalPath=" +
        (Home() + QStringLiteral("/My Videos/KOVAL")).toUtf8() +
        "\r\nFile1=http://127.0.0.1:9/y/film.wmv\r\nProgress=40.00\r\n";
    WriteFile(Path(QStringLiteral("data/Tavimo/KOVAL.ini")), list);
    QProcess* running = StartRunningInstance();
    ASSERT_TRUE(
        WaitUntil([&] { return CountLog(QStringLiteral("Download started vti_id : R2")) == 1; }));

    for (const char* verb : {"-check", "-oldboy"}) {
        EXPECT_EQ(RunToEnd({QLatin1String(verb)}), 0) << verb;
        EXPECT_EQ(running->state(), QProcess::Running) << verb;
    }
    EXPECT_TRUE(LogHas(
        QStringLiteral("Check: the running instance owns the download list; it is left alone")));
    EXPECT_TRUE(LogHas(
        QStringLiteral("OldBoy: the running instance owns the download list; it is left alone")));
    // Only the running instance opened the list and started its download.
    EXPECT_EQ(CountLog(QStringLiteral("Initialization...")), 1);
    EXPECT_EQ(CountLog(QStringLiteral("Download started vti_id : R2")), 1);

    EXPECT_EQ(RunToEnd({QStringLiteral("-quit")}), 0);
    ASSERT_TRUE(running->waitForFinished(10000));
}
