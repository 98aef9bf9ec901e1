// tavctl against the running program on a private session bus: exit codes, D-Bus
// activation, and an order followed from the command line to its end.
#include <QFile>
#include <QProcess>
#include <future>

#include "app/Registration.h"
#include "automation/CCoExpose.h"
#include "tests/support/FaultServer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace {

// Runs the tavctl binary with the given arguments and returns its exit code and output. It waits
// up to 60 s by default, long enough for a whole download under watch.
ProgramRun Tavctl(const QStringList& args, int timeoutMs = 60000) {
    return RunProgram(QStringLiteral(TAVCTL_BIN), args, timeoutMs);
}

}  // namespace

class TavctlTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // The offscreen platform lets the activated program run without a display. It must be set
        // before the bus starts, because an activated program inherits the bus's environment.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        UsePartnerIni("[Partner]\nDownloadHost=127.0.0.1\n");
        server.Serve("/f/poster.jpg", {.size = 2000});
        server.Serve("/f/film.wmv", {.size = 900000, .bytesPerSecond = 300000});
        server.Serve("/f/film_SMI.smi", {.size = 300});
        // Started after the environment is set: an activated program gets the bus's.
        ASSERT_TRUE(bus.Start());
    }
    // The running program is asked to quit first, and the test waits until KOVAL.CoExpose has left
    // the bus. Only then are the bus and the server stopped, so the program never outlives the bus
    // it was started on.
    void TearDown() override {
        RunProgram(QStringLiteral(TAVAGENT_BIN), {QStringLiteral("-quit")});
        bus.WaitForName(QStringLiteral("KOVAL.CoExpose"), false);
        bus.Stop();
        server.Stop();
        TestEnv::TearDown();
    }

    PrivateBus bus;
    FaultServer server;
};

// With no program running, every failure writes one message prefixed "tavctl: " to stderr and
// leaves stdout empty. Usage errors end with 2, and a well-formed call that nothing on the bus
// answers ends with 3.
TEST_F(TavctlTest, ExitCodesWithoutTheProgram) {
    const ProgramRun help = Tavctl({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QLatin1String("watch [VTI]")));

    struct Case {
        QStringList args;
        int code;
    };
    // The first seven cases are usage errors: no command, an unknown command, missing arguments,
    // an unreadable order file and an unknown output format. The last three are valid commands
    // ("watch" takes an optional identifier), so they reach the bus and fail with 3.
    const Case bad[] = {
        {{}, 2},
        {{QStringLiteral("frobnicate")}, 2},
        {{QStringLiteral("status")}, 2},
        {{QStringLiteral("set"), QStringLiteral("only-name")}, 2},
        {{QStringLiteral("add"), QStringLiteral("A"), QStringLiteral("V")}, 2},
        {{QStringLiteral("add"), QStringLiteral("A"), QStringLiteral("V"),
          Path(QStringLiteral("missing.xml"))},
         2},
        {{QStringLiteral("list"), QStringLiteral("--yaml")}, 2},
        // Nothing runs and nothing is registered for activation.
        {{QStringLiteral("status"), QStringLiteral("A")}, 3},
        {{QStringLiteral("list")}, 3},
        {{QStringLiteral("watch")}, 3},
    };
    for (const Case& c : bad) {
        const ProgramRun r = Tavctl(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.startsWith(QLatin1String("tavctl: "))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST_F(TavctlTest, AnOrderFromTheCommandLineToItsEnd) {
    // -regserver registers the program for D-Bus activation and writes its interface description.
    ASSERT_EQ(RunProgram(QStringLiteral(TAVAGENT_BIN), {QStringLiteral("-regserver")}).code, 0);
    // D-Bus tools find the interface description where they look for it.
    EXPECT_EQ(ReadFile(InterfaceFile()), CCoExpose::InterfaceXml());

    // The first call starts the program.
    const ProgramRun first = Tavctl({QStringLiteral("status"), QStringLiteral("F1")});
    // An unknown order gives "not_found" with exit code 0. The log line shows the program was
    // started by activation rather than by hand.
    EXPECT_EQ(first.code, 0) << first.err.toStdString();
    EXPECT_EQ(first.out, QStringLiteral("not_found\n"));
    EXPECT_TRUE(LogHas(QStringLiteral("Embedding or Automation")));
    EXPECT_EQ(Tavctl({QStringLiteral("release")}).out, QStringLiteral("1.0.0.1\n"));

    // The order names the served poster and film and the title "Le Film". The title becomes the
    // folder the files are saved in.
    const QByteArray xml =
        "<vod_title><imgurl>" + QByteArray::fromStdString(server.Url("/f/poster.jpg")) +
        "</imgurl><movieurl>" + QByteArray::fromStdString(server.Url("/f/film.wmv")) +
        "</movieurl><title>Le Film</title><adult>false</adult></vod_title>";
    WriteFile(Path(QStringLiteral("order.xml")), xml);
    const ProgramRun add = Tavctl({QStringLiteral("add"), QStringLiteral("F1"),
                                   QStringLiteral("P1"), Path(QStringLiteral("order.xml"))});
    ASSERT_EQ(add.code, 0) << add.err.toStdString();
    EXPECT_EQ(add.out, QStringLiteral("0: added\n"));

    // watch ends with 0 once the film is complete. Its output finishes with the title and includes
    // the 100.00% line.
    const ProgramRun watch = Tavctl({QStringLiteral("watch"), QStringLiteral("F1")});
    EXPECT_EQ(watch.code, 0) << watch.err.toStdString() << watch.out.toStdString();
    EXPECT_TRUE(watch.out.trimmed().endsWith(QLatin1String("Le Film"))) << watch.out.toStdString();
    EXPECT_TRUE(watch.out.contains(QLatin1String("100.00%"))) << watch.out.toStdString();

    const ProgramRun list = Tavctl({QStringLiteral("list")});
    EXPECT_EQ(list.code, 0);
    EXPECT_TRUE(list.out.contains(QLatin1String("100.00%"))) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains(QLatin1String("Le Film")));
    EXPECT_EQ(Tavctl({QStringLiteral("status"), QStringLiteral("F1")}).out,
              QStringLiteral("idle\n"));
    // A negative result means the saved film matches all 900000 served bytes. The film lands under
    // the home's My Videos/KOVAL folder, in a subfolder named after the title.
    EXPECT_TRUE(FaultServer::FileMismatch(
                    (Home() + QStringLiteral("/My Videos/KOVAL/Le Film/film.wmv")).toStdString(),
                    900000) < 0);

    // A refused call: its own exit code and one line.
    const ProgramRun refused = Tavctl({QStringLiteral("status"), QString()});
    // An empty identifier reaches the program and is refused there, which gives exit code 4 rather
    // than the usage code 2.
    EXPECT_EQ(refused.code, 4);
    // One line of its own (library warnings on stderr may come beside it).
    EXPECT_EQ(refused.err.count(QLatin1String("tavctl: ")), 1) << refused.err.toStdString();
    // set and get round-trip a value through the running program.
    EXPECT_EQ(Tavctl({QStringLiteral("set"), QStringLiteral("page.key"), QStringLiteral("v")}).code,
              0);
    EXPECT_EQ(Tavctl({QStringLiteral("get"), QStringLiteral("page.key")}).out,
              QStringLiteral("v\n"));

    // A watch ends, with an error, when the program leaves the bus before the film
    // is complete.
    server.Serve("/g/film.wmv", {.size = 900000, .bytesPerSecond = 1000});
    WriteFile(Path(QStringLiteral("slow.xml")),
              "<vod_title><imgurl>" + QByteArray::fromStdString(server.Url("/f/poster.jpg")) +
                  "</imgurl><movieurl>" + QByteArray::fromStdString(server.Url("/g/film.wmv")) +
                  "</movieurl><title>Lent</title></vod_title>");
    ASSERT_EQ(Tavctl({QStringLiteral("add"), QStringLiteral("F2"), QStringLiteral("P2"),
                      Path(QStringLiteral("slow.xml"))})
                  .code,
              0);
    // The watch's lines are copied to a file: its first line means it is watching.
    const QString shown = Path(QStringLiteral("watch.out"));
    // bash runs tavctl as $0 and writes to the file given as $1. pipefail makes the pipeline's
    // exit code tavctl's rather than tee's, and tee copies each line to a file that can be polled
    // while the watch runs.
    auto watching = std::async(std::launch::async, [&] {
        return RunProgram(
            QStringLiteral("bash"),
            {QStringLiteral("-c"), QStringLiteral("set -o pipefail; \"$0\" watch F2 | tee \"$1\""),
             QStringLiteral(TAVCTL_BIN), shown});
    });
    // The title appears on the watch's first line, so seeing it means the watch has started.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(shown).contains("Lent"); }, 30000));
    EXPECT_EQ(RunProgram(QStringLiteral(TAVAGENT_BIN), {QStringLiteral("-quit")}).code, 0);
    const ProgramRun ended = watching.get();
    // When the program leaves the bus mid-download, watch ends with code 1 and says why on stderr.
    EXPECT_EQ(ended.code, 1) << ended.err.toStdString();
    EXPECT_TRUE(ended.err.contains(QLatin1String("tavctl: the program left the bus")))
        << ended.err.toStdString();
}
