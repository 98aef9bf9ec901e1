// KovalService: the reference VOD service on 127.0.0.1.
#include <pthread.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <csignal>
#include <cstdio>
#include <thread>

#include "service/KovalService.h"

namespace {

// Printed to stdout for --help and to stderr after every command-line error, through Usage.
const char kUsage[] =
    "Usage: KovalService --port N --dir DIR [--partner FILE] [--rate BYTES_PER_SECOND]\n"
    "                    [--offer-version X.Y.Z.W] [--log-transfers]\n"
    "\n"
    "A small video-on-demand service for the KOVAL video manager, on 127.0.0.1 only.\n"
    "  --port N           port to listen on (0: any free port)\n"
    "  --dir DIR          folder for its state: films, keys, reports (made on first start)\n"
    "  --partner FILE     write a partner.ini pointing the program at this service\n"
    "  --rate B           serve files at no more than B bytes per second each\n"
    "  --log-transfers    print \"file PATH bytes FIRST-LAST\" for each file transfer started\n"
    "  --offer-version V  offer version V in the update answer (default: no update)\n"
    "  --help             this text\n"
    "Prints one line starting with \"KovalService ready:\" when it serves; ends on\n"
    "SIGINT or SIGTERM.\n";

// Flushes after each line so a process reading the output sees every line, above all the ready
// line, as soon as it is written rather than when the buffer fills.
void Say(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// Exit status 2 marks a bad command line, apart from 1 for a service that failed and 0 for a
// normal end.
int Usage(const char* error) {
    std::fprintf(stderr, "KovalService: %s\n\n%s", error, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Signals are taken by one thread with sigwait, so every other thread (the
    // server's workers, ffmpeg's waits) runs without handlers.
    // A shell starts background jobs with SIGINT ignored; an ignored signal is
    // discarded before sigwait could take it, so take both back first.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask, so it is set before QCoreApplication or the service starts
    // any thread; then SIGINT and SIGTERM stay pending for the waiter's sigwait instead of
    // reaching some other thread.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a socket whose peer has gone then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    service::ServiceOptions options;
    bool havePort = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Takes the argument after the flag and advances i past it, so the loop does not read it
        // as a flag; answers false when the flag is the last argument.
        auto value = [&](QString& out) {
            if (i + 1 >= args.size()) return false;
            out = args.at(++i);
            return true;
        };
        QString v;
        bool ok = true;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == QLatin1String("--port")) {
            ok = value(v);
            // Port 0 is accepted and means any free port; text that is not a number, or a number
            // outside 0 to 65535, is a bad value.
            options.port = v.toInt(&ok);
            ok = ok && options.port >= 0 && options.port <= 65535;
            havePort = true;
        } else if (a == QLatin1String("--dir")) {
            ok = value(options.folder) && !options.folder.isEmpty();
        } else if (a == QLatin1String("--partner")) {
            ok = value(options.partnerFile) && !options.partnerFile.isEmpty();
        } else if (a == QLatin1String("--log-transfers")) {
            options.logTransfers = true;
        } else if (a == QLatin1String("--rate")) {
            ok = value(v);
            // toULongLong fails on text that is not an unsigned number, which makes it a bad
            // value.
            options.rate = v.toULongLong(&ok);
        } else if (a == QLatin1String("--offer-version")) {
            ok = value(options.offerVersion) && !options.offerVersion.isEmpty();
        } else {
            return Usage(qPrintable(QStringLiteral("unknown argument %1").arg(a)));
        }
        if (!ok) return Usage(qPrintable(QStringLiteral("bad value for %1").arg(a)));
    }
    if (!havePort || options.folder.isEmpty()) return Usage("--port and --dir are required");

    service::KovalService svc(options);
    // stopSignals is captured by value; when a stop signal arrives, Stop makes the blocking Run
    // below return.
    std::thread waiter([&svc, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (sig != 0) svc.Stop();
    });
    // Ends the waiter when the service ends by itself.
    auto endWaiter = [&] {
        // The signal goes to the waiter thread alone, where it is blocked and taken by sigwait, so
        // the waiter calls Stop once more and ends. Joining it here is required: it refers to svc,
        // and destroying a joinable std::thread ends the program.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    };

    QElapsedTimer timer;
    timer.start();
    QString why;
    if (!svc.Start(Say, &why)) {
        std::fprintf(stderr, "KovalService: %s\n", why.toLocal8Bit().constData());
        endWaiter();
        // "stopped" means a stop signal came while the service was still starting, which is a
        // normal end.
        return why == QLatin1String("stopped") ? 0 : 1;
    }
    // Elapsed milliseconds become seconds with one decimal, e.g. 2345 ms prints "2.3".
    Say(QStringLiteral("KovalService ready: %1 (folder %2%3, films ready in %4 s)")
            .arg(svc.BaseUrl(), options.folder,
                 options.partnerFile.isEmpty()
                     ? QString()
                     : QStringLiteral(", partner file %1").arg(options.partnerFile))
            .arg(timer.elapsed() / 1000.0, 0, 'f', 1));
    // Blocks until the service is stopped or ends by itself; its result chooses the exit status.
    const bool served = svc.Run();
    endWaiter();
    Say(QStringLiteral("KovalService stopped"));
    return served ? 0 : 1;
}
