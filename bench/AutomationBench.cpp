// The automation object's round trip: `status` through D-Bus to the running
// program, against trivial methods (the program's Peer.Ping, the bus daemon's
// GetId), in one connection and as one process per call (tavctl against busctl).
// Runs the real program on a private bus in a private folder.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <cstdio>

#include "bench/BenchSupport.h"

namespace {

// Each timed sample covers 100 calls, so a sample's elapsed time divided by 100 gives the cost of
// one call; 30 such samples feed the median.
constexpr int kCallsPerSample = 100;
constexpr int kSamples = 30;
constexpr int kProcessRuns = 40;

// Fifty untimed calls come first, then 30 samples of 100 synchronous calls in a row. Each sample's
// nanoseconds become microseconds per call, e.g. 2,500,000 ns / 1000 / 100 = 25 us. Any reply that
// is not a method reply ends the measurement with -1, and that -1 is the figure printed.
double MedianCallMicros(QDBusConnection& bus, const QDBusMessage& call) {
    for (int i = 0; i < 50; ++i) bus.call(call);  // warm-up
    std::vector<double> samples;
    for (int s = 0; s < kSamples; ++s) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kCallsPerSample; ++i) {
            const QDBusMessage reply = bus.call(call);
            if (reply.type() != QDBusMessage::ReplyMessage) {
                std::fprintf(stderr, "call failed: %s\n", qPrintable(reply.errorMessage()));
                return -1;
            }
        }
        samples.push_back(static_cast<double>(t.nsecsElapsed()) / 1000.0 / kCallsPerSample);
    }
    return bench::Median(samples);
}

// Each run is forked with its output captured, and its wall time runs from start to reaping, so
// process start-up and connecting to the bus are counted. A single failed run returns -1.
double MedianProcessMillis(const std::vector<std::string>& argv) {
    std::vector<double> samples;
    for (int i = 0; i < kProcessRuns; ++i) {
        const bench::ChildUsage u = bench::RunChild(argv, true);
        if (!u.ok) {
            std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), u.status);
            return -1;
        }
        samples.push_back(u.seconds * 1000.0);
    }
    return bench::Median(samples);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string folder = bench::MakePrivateFolder("");
    if (folder.empty()) return 1;
    const QString base = QString::fromStdString(folder);
    // The program gets its own home, data, config and runtime folders, so it reads and writes
    // nothing of the user's; the runtime folder is made owner-only, as the XDG base directory
    // rules require.
    for (const char* sub : {"home", "data", "config", "run"})
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(base + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", (base + QStringLiteral("/home")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (base + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (base + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (base + QStringLiteral("/run")).toLocal8Bit());
    // The offscreen platform lets the program start without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");

    QProcess daemon;
    // With --print-address=1 the daemon writes its address on standard output, and it is read
    // below as the first line; --nofork keeps it a child that terminate can stop.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(10000) || !daemon.waitForReadyRead(10000)) return 1;
    const QString address = QString::fromLocal8Bit(daemon.readLine()).trimmed();
    // The address is exported before the program starts, so the program inherits this bus as its
    // session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());

    QProcess program;
    program.start(QStringLiteral(TAVAGENT_BIN), {});
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("bench"));
    QElapsedTimer wait;
    wait.start();
    // Polls every 20 ms until the bus name is taken and gives up after 20 s, so no call is timed
    // before the program is on the bus.
    while (!bus.interface()->isServiceRegistered(QStringLiteral("KOVAL.CoExpose")).value()) {
        if (wait.elapsed() > 20000) {
            std::fprintf(stderr, "the program did not take its bus name\n");
            return 1;
        }
        QThread::msleep(20);
    }

    const QString service = QStringLiteral("KOVAL.CoExpose");
    QDBusMessage status =
        QDBusMessage::createMethodCall(service, QStringLiteral("/CoExpose"),
                                       QStringLiteral("KOVAL.ICoExpose"), QStringLiteral("status"));
    // status takes one string argument; the command lines below pass the same "A".
    status.setArguments({QStringLiteral("A")});
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        service, QStringLiteral("/CoExpose"), QStringLiteral("org.freedesktop.DBus.Peer"),
        QStringLiteral("Ping"));
    const QDBusMessage getId = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));

    std::printf("Round trip in one connection (median of %d x %d calls)\n", kSamples,
                kCallsPerSample);
    std::printf("  status (KOVAL.ICoExpose)          %8.1f us\n", MedianCallMicros(bus, status));
    std::printf("  Peer.Ping (same program)          %8.1f us\n", MedianCallMicros(bus, ping));
    std::printf("  GetId (bus daemon)                %8.1f us\n", MedianCallMicros(bus, getId));

    // busctl is given the private bus explicitly; tavctl gets only the environment inherited from
    // this process.
    const std::string addressArg = "--address=" + address.toStdString();
    std::printf("One process per call (median of %d runs, wall time)\n", kProcessRuns);
    std::printf("  tavctl status A                   %8.2f ms\n",
                MedianProcessMillis({TAVCTL_BIN, "status", "A"}));
    std::printf("  busctl call ... status s A        %8.2f ms\n",
                MedianProcessMillis({"busctl", addressArg, "call", "KOVAL.CoExpose", "/CoExpose",
                                     "KOVAL.ICoExpose", "status", "s", "A"}));
    std::printf("  busctl call ... Peer Ping         %8.2f ms\n",
                MedianProcessMillis({"busctl", addressArg, "call", "KOVAL.CoExpose", "/CoExpose",
                                     "org.freedesktop.DBus.Peer", "Ping"}));

    // The program is asked to quit through its -quit command line before its process is awaited;
    // then the daemon is stopped and the folder removed.
    QProcess::execute(QStringLiteral(TAVAGENT_BIN), {QStringLiteral("-quit")});
    program.waitForFinished(20000);
    daemon.terminate();
    daemon.waitForFinished(5000);
    QDir(base).removeRecursively();
    return 0;
}
