// A short run of the demo script with the programs already built: the service
// comes up and writes the partner file, the program starts on a private bus and
// display, the order goes through when the automation client exists, and
// everything the script started is stopped again.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "app/base/PartnerConfig.h"
#include "tests/support/TestEnv.h"

class RunScriptTest : public TestEnv {};

TEST_F(RunScriptTest, StepsThatExistRunAndStopCleanly) {
    // The test is skipped, not failed, when any tool the script runs is not on PATH.
    for (const char* tool : {"Xvfb", "dbus-daemon", "dbus-send", "ffmpeg", "curl"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    // Dropping the inherited display, session bus and partner-file variables keeps the run from
    // using the caller's session. KOVAL_BIN_DIR points the script at the programs that are already
    // built.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("KOVAL_PARTNER_INI"));
    env.insert(QStringLiteral("KOVAL_BIN_DIR"), QStringLiteral(KOVAL_BIN_DIR));
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("bash"), {QStringLiteral(KOVAL_RUN_SCRIPT),
                                       QStringLiteral("--no-build"), QStringLiteral("--once")});
    ASSERT_TRUE(run.waitForStarted());
    // Waits up to 240000 ms. The output is read before any kill, so a failure message still shows
    // what the script printed.
    const bool ended = run.waitForFinished(240000);
    const QString out = QString::fromUtf8(run.readAll());
    // A script that hung is killed and reaped so it does not outlive the test.
    if (!ended) {
        run.kill();
        run.waitForFinished();
    }
    ASSERT_TRUE(ended) << out.toStdString();
    EXPECT_EQ(run.exitCode(), 0) << out.toStdString();

    EXPECT_TRUE(out.contains(QLatin1String("KovalService ready: http://127.0.0.1:")))
        << out.toStdString();
    // The partner file must appear under the test folder, and the host it names must be the one
    // the script reported as up.
    const QString partner = Path(QStringLiteral("data/KOVAL/demo/partner.ini"));
    ASSERT_TRUE(QFile::exists(partner)) << out.toStdString();
    const PartnerConfig c = PartnerConfig::Load(partner);
    EXPECT_TRUE(c.serviceHost.startsWith(QLatin1String("http://127.0.0.1:")));
    EXPECT_TRUE(out.contains(QStringLiteral("Service up at %1").arg(c.serviceHost)))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("Private session bus started"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("Tavagent started"))) << out.toStdString();
    // The expected messages depend on whether tavctl was built, as the script's own output does.
    if (QFile::exists(QStringLiteral(KOVAL_BIN_DIR "/tavctl"))) {
        EXPECT_TRUE(out.contains(QLatin1String("Ordering "))) << out.toStdString();
        EXPECT_TRUE(out.contains(QLatin1String("The library now holds:"))) << out.toStdString();
    } else {
        EXPECT_TRUE(out.contains(QLatin1String("NOT YET: ordering a film needs tavctl")))
            << out.toStdString();
    }
    // Each started piece must report its stop, so a missing line names the piece that was left
    // running.
    for (const char* stopped :
         {"Tavagent stopped", "KovalService stopped", "private session bus stopped"})
        EXPECT_TRUE(out.contains(QLatin1String(stopped))) << stopped << "\n" << out.toStdString();
}
