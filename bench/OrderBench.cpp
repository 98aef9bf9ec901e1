// A film order end to end, service to licensed film: the reference service on
// loopback, the program on a private bus ordering a title through tavctl (add, wait
// for the download's end, acquire the licence), against fetching the same three
// files and the licence with the curl command line. One line per run, then the
// medians. Each run starts the program in a fresh folder (not timed).
//     order_bench [--runs=N] [--title=VTI]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <cstdio>

#include "bench/BenchSupport.h"
#include "tests/support/RunProgram.h"

namespace {

// Runs tavctl with the given arguments and a 120000 ms limit; callers only look at the exit code,
// where 0 means the command succeeded.
ProgramRun Tavctl(const QStringList& args) {
    return RunProgram(QStringLiteral(TAVCTL_BIN), args, 120000);
}

// Only success is reported. Each call starts its own curl process, so the curl timings in main
// include process start-up, as the program's tavctl calls do.
bool Curl(const QString& url, const QString& target) {
    return bench::RunCurl(url.toStdString(), target.toStdString()).ok;
}

// QFileInfo reports 0 for a missing file, so the header line shows 0.00 MiB when the build's cache
// lacks the title's film.
int64_t Size(const QString& path) {
    return QFileInfo(path).size();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 5;
    QString vti = QStringLiteral("4101");
    for (const QString& a : app.arguments().mid(1)) {
        if (a.startsWith(QLatin1String("--runs="))) {
            // A non-numeric or negative count is raised to 1 (toInt gives 0 on failure), so every
            // median has at least one value.
            runs = std::max(1, a.mid(7).toInt());
        } else if (a.startsWith(QLatin1String("--title="))) {
            vti = a.mid(8);
        } else {
            std::fprintf(stderr, "usage: order_bench [--runs=N] [--title=VTI]\n");
            return 2;
        }
    }
    const std::string folder = bench::MakePrivateFolder("");
    if (folder.empty()) return 1;
    const QString base = QString::fromStdString(folder);
    // These variables are set in this process so that every child started later inherits them. The
    // partner file named here is the same one passed to the service with --partner.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString partner = base + QStringLiteral("/service-partner.ini");
    qputenv("KOVAL_PARTNER_INI", partner.toLocal8Bit());

    // The service, with the films the end-to-end tests made in this build folder.
    QProcess service;
    // Port 0 leaves the choice of port to the service; its address is read back from the ready
    // line below.
    service.start(QStringLiteral(KOVALSERVICE_BIN),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--dir"),
                   QStringLiteral(KOVAL_E2E_CACHE), QStringLiteral("--partner"), partner});
    QString baseUrl;
    {
        static const QRegularExpression ready(QStringLiteral("KovalService ready: (http://[^ ]+)"));
        QByteArray out;
        QElapsedTimer t;
        t.start();
        // Output is accumulated and the whole text is matched again after each read, because the
        // ready line can arrive split across reads. The wait ends when the line appears, after
        // 600000 ms, or when the service exits.
        while (baseUrl.isEmpty() && t.elapsed() < 600000 &&
               service.state() != QProcess::NotRunning) {
            service.waitForReadyRead(200);
            out += service.readAllStandardOutput();
            const auto m = ready.match(QString::fromUtf8(out));
            if (m.hasMatch()) baseUrl = m.captured(1);
        }
        if (baseUrl.isEmpty()) {
            std::fprintf(stderr, "the service did not start: %s\n", out.constData());
            return 1;
        }
    }

    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(10000) || !daemon.waitForReadyRead(10000)) return 1;
    // The daemon prints its address as its first line; exporting it puts the agent and every
    // tavctl call on this private bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", daemon.readLine().trimmed());

    // The title's documents.
    const QString curlDir = base + QStringLiteral("/curl");
    QDir().mkpath(curlDir);
    // The catalogue and the order document are fetched once, before any run and outside the
    // timings.
    if (!Curl(baseUrl + QStringLiteral("/catalogue.json"), curlDir + QStringLiteral("/cat.json")) ||
        !Curl(baseUrl + QStringLiteral("/GetXmlVodTitle.do?vtiId=") + vti,
              base + QStringLiteral("/order.xml")))
        return 1;
    QFile catFile(curlDir + QStringLiteral("/cat.json"));
    catFile.open(QIODevice::ReadOnly);
    const QJsonDocument doc = QJsonDocument::fromJson(catFile.readAll());
    // The catalogue may be a bare array or an object holding a "titles" array. If several entries
    // match, the last one's ids and licence URL are kept.
    const QJsonArray titles =
        doc.isArray() ? doc.array() : doc.object().value(QStringLiteral("titles")).toArray();
    QString vhi, licenceUrl;
    for (const QJsonValue& v : titles)
        if (v.toObject().value(QStringLiteral("vti_id")).toString() == vti) {
            vhi = v.toObject().value(QStringLiteral("vhi_id")).toString();
            licenceUrl = v.toObject().value(QStringLiteral("licence_url")).toString();
        }
    if (vhi.isEmpty()) {
        std::fprintf(stderr, "no title %s\n", qPrintable(vti));
        return 1;
    }
    // With the default title 4101 these are /posters/4101.jpg, /films/4101.wmv and
    // /films/4101_SMI.smi, fetched relative to the service's address.
    const QStringList files = {QStringLiteral("/posters/%1.jpg").arg(vti),
                               QStringLiteral("/films/%1.wmv").arg(vti),
                               QStringLiteral("/films/%1_SMI.smi").arg(vti)};
    const int64_t filmBytes = Size(QStringLiteral(KOVAL_E2E_CACHE) + QStringLiteral("/films/") +
                                   vti + QStringLiteral(".wmv"));
    std::printf(
        "Order of title %s (film %.2f MiB) through Tavagent and tavctl, against curl "
        "(3 files and the licence)\n",
        qPrintable(vti), double(filmBytes) / (1 << 20));

    std::vector<double> program, curl, ratio;
    for (int i = 0; i < runs; ++i) {
        const QString home = base + QStringLiteral("/run%1").arg(i);
        // Each run gets fresh folders, so nothing downloaded in an earlier run is reused; the
        // runtime folder is limited to its owner.
        for (const char* sub : {"home", "data", "config", "run", "tmp"})
            QDir().mkpath(home + QLatin1Char('/') + QLatin1String(sub));
        QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner |
                                                                 QFileDevice::WriteOwner |
                                                                 QFileDevice::ExeOwner);
        qputenv("HOME", (home + QStringLiteral("/home")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/run")).toLocal8Bit());
        qputenv("TMPDIR", (home + QStringLiteral("/tmp")).toLocal8Bit());

        QProcess agent;
        agent.start(QStringLiteral(TAVAGENT_BIN), {});
        QElapsedTimer up;
        up.start();
        // The agent is polled every 20 ms until tavctl release succeeds, for at most 30 s. This
        // start-up happens before the timer starts.
        while (Tavctl({QStringLiteral("release")}).code != 0) {
            if (up.elapsed() > 30000) {
                std::fprintf(stderr, "the program did not come up\n");
                return 1;
            }
            QThread::msleep(20);
        }

        QElapsedTimer t;
        t.start();
        // The timed part is add, watch and licence, in that order; each step runs only if the
        // previous one succeeded.
        bool ok =
            Tavctl({QStringLiteral("add"), vti, vhi, base + QStringLiteral("/order.xml")}).code ==
            0;
        // watch returns when the film completes (or fails).
        ok = ok && Tavctl({QStringLiteral("watch"), vti}).code == 0;
        ok = ok && Tavctl({QStringLiteral("licence"), vti, licenceUrl}).code == 0;
        const double programSeconds = t.nsecsElapsed() / 1e9;
        // The agent is asked to quit after the timer has been read, so its shutdown is not
        // counted.
        RunProgram(QStringLiteral(TAVAGENT_BIN), {QStringLiteral("-quit")});
        agent.waitForFinished(30000);
        if (!ok) {
            std::fprintf(stderr, "run %d: the order failed\n", i + 1);
            return 1;
        }

        t.restart();
        // The same file names are used in every run, so each run overwrites the previous run's
        // copies.
        for (int n = 0; n < files.size() && ok; ++n)
            ok = Curl(baseUrl + files[n], curlDir + QStringLiteral("/f%1").arg(n));
        ok = ok && Curl(licenceUrl, curlDir + QStringLiteral("/licence"));
        const double curlSeconds = t.nsecsElapsed() / 1e9;
        if (!ok) {
            std::fprintf(stderr, "run %d: curl failed\n", i + 1);
            return 1;
        }
        program.push_back(programSeconds);
        curl.push_back(curlSeconds);
        // A ratio above 1 means the program was slower; for example, 2.4 s against 0.8 s gives
        // 3.0.
        ratio.push_back(programSeconds / curlSeconds);
        std::printf("run %d: program %.3f s | curl %.3f s | ratio %.1f\n", i + 1, programSeconds,
                    curlSeconds, programSeconds / curlSeconds);
        std::fflush(stdout);
    }
    std::printf("median of %d: program %.3f s | curl %.3f s | ratio %.1f\n", runs,
                bench::Median(program), bench::Median(curl), bench::Median(ratio));

    // Teardown happens only on success; the early error returns above skip it and leave the folder
    // behind.
    daemon.terminate();
    daemon.waitForFinished(5000);
    service.terminate();
    service.waitForFinished(10000);
    QDir(base).removeRecursively();
    return 0;
}
