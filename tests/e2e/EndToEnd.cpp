/*
 * Helpers for the end-to-end tests, which run the reference service as a child process, Tavagent
 * on a private bus and tavctl as its client. SetUp fills the test's service folder from a film
 * cache shared across processes, sets the partner environment and only then starts the bus. A test
 * then calls StartService, which reads the ready line from the service's output and loads the
 * catalogue once, and StartAgent. The remaining helpers place orders, poll status through tavctl,
 * and query the service over HTTP or through its output file. TearDown ends the agent before the
 * bus, because QuitAgent waits on a bus name.
 */
#include "tests/e2e/EndToEnd.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <chrono>

#include "platform/Http.h"
#include "tests/support/Wait.h"

namespace e2e {

namespace {

// StartAgent waits for this name to be owned, and QuitAgent and KillAgent wait for it to be
// released.
constexpr const char* kBusName = "KOVAL.CoExpose";

// Copies only the file `reports.jsonl` at the top of the tree; one in a subfolder is still copied.
// Stops at the first failed copy, and QFile::copy fails when the target already exists.
bool CopyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = QDir(from).relativeFilePath(source);
        if (relative == QLatin1String("reports.jsonl")) continue;
        const QString target = to + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(source, target)) return false;
    }
    return true;
}

}  // namespace

// Each call opens its own session, and the handler appends each chunk and returns true to go on.
// Success needs both no transport error and status 200, so body may hold a partial or error reply
// when false is returned.
bool HttpGet(const QString& url, QByteArray& body) {
    platform::HttpSession session(QStringLiteral("e2e-test"));
    body.clear();
    platform::HttpHandlers h;
    h.body = [&](const char* data, size_t size) {
        body.append(data, static_cast<qsizetype>(size));
        return true;
    };
    const platform::HttpResult r = session.Get(url, {}, h);
    return r.error == platform::HttpError::None && r.status == 200;
}

QByteArray Sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The output file is opened in append mode, so its size before the start becomes skip. For
// example, with 500 bytes from an earlier run, only bytes from 500 on are searched for the ready
// line.
bool ServiceProcess::Start(const QString& folder, const QString& partnerFile, qint64 rate, int port,
                           const QString& outputFile, QString* why) {
    QStringList args = {QStringLiteral("--port"), QString::number(port), QStringLiteral("--dir"),
                        folder};
    if (!partnerFile.isEmpty()) args << QStringLiteral("--partner") << partnerFile;
    if (rate > 0) args << QStringLiteral("--rate") << QString::number(rate);
    args << QStringLiteral("--log-transfers");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(outputFile, QIODevice::Append);
    QFile already(outputFile);
    const qint64 skip = already.open(QIODevice::ReadOnly) ? already.size() : 0;
    already.close();
    m_process.start(QStringLiteral(KOVALSERVICE_BIN), args);
    if (!m_process.waitForStarted(10000)) {
        if (why) *why = QStringLiteral("KovalService does not start");
        return false;
    }
    // Making the films of a fresh folder takes a while on a busy machine.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    QByteArray out;
    // Group 1 is the base URL and group 2 its port, which is the real port when 0 was asked for.
    static const QRegularExpression ready(
        QStringLiteral("KovalService ready: (http://[^ ]+:(\\d+))"));
    // waitForFinished(100) serves as a 100 ms pause that also notices an exit; the whole file is
    // read again on each round.
    while (std::chrono::steady_clock::now() < end) {
        if (m_process.state() == QProcess::NotRunning) break;
        m_process.waitForFinished(100);
        QFile f(outputFile);
        if (f.open(QIODevice::ReadOnly)) out = f.readAll().mid(skip);
        const QRegularExpressionMatch m = ready.match(QString::fromUtf8(out));
        if (m.hasMatch()) {
            m_baseUrl = m.captured(1);
            m_port = m.captured(2).toInt();
            return true;
        }
    }
    if (why) *why = QStringLiteral("KovalService not ready: ") + QString::fromUtf8(out);
    // Kills a process that is still running but never reported ready.
    Stop();
    return false;
}

// Asks the process to end, waits 15 s, then kills it and waits 5 s more. This returns at once when
// the process is not running, so repeated calls and the destructor's call do nothing.
void ServiceProcess::Stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(15000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool PrepareServiceFolder(const QString& folder, QString* why) {
    const QString cache = QStringLiteral(KOVAL_E2E_CACHE);
    QDir().mkpath(cache);
    // One test process makes the films; the others wait for it.
    QLockFile lock(cache + QStringLiteral(".lock"));
    // A stale time of 0 keeps a slow maker's lock from being taken as stale; others wait up to 15
    // minutes.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(15 * 60 * 1000)) {
        if (why) *why = QStringLiteral("the film cache stays locked");
        return false;
    }
    // The marker is written only after a successful run, so a failed maker leaves the cache to be
    // made again by the next test.
    if (!QFileInfo::exists(cache + QStringLiteral("/ready"))) {
        ServiceProcess maker;
        // No partner file, no rate and any free port; the service is only run to make its films.
        if (!maker.Start(cache, QString(), 0, 0, cache + QStringLiteral(".log"), why)) return false;
        maker.Stop();
        QFile marker(cache + QStringLiteral("/ready"));
        if (!marker.open(QIODevice::WriteOnly)) return false;
    }
    if (!CopyTree(cache, folder)) {
        if (why) *why = QStringLiteral("the film cache cannot be copied");
        return false;
    }
    // The marker was copied with the cache and is removed from the test's copy.
    QFile::remove(folder + QStringLiteral("/ready"));
    return true;
}

// A missing ffmpeg skips the test before any folder or bus is prepared.
void EndToEndTest::SetUp() {
    TestEnv::SetUp();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "ffmpeg is missing: the service cannot make its films";
    QString why;
    ASSERT_TRUE(PrepareServiceFolder(ServiceFolder(), &why)) << why.toStdString();
    qputenv("KOVAL_PARTNER_INI", QFile::encodeName(PartnerFile()));
    // Started after the environment is set: the program gets the bus's.
    ASSERT_TRUE(bus.Start());
}

// The agent is ended while the bus still runs, and the folder is kept only when the test failed.
void EndToEndTest::TearDown() {
    if (agent.state() != QProcess::NotRunning) QuitAgent();
    bus.Stop();
    service.Stop();
    if (HasFailure()) KeepFolder();
    TestEnv::TearDown();
}

// Only the first successful start in a test loads the catalogue, which may be a bare array or an
// object with "titles".
bool EndToEndTest::StartService(qint64 rate, int port) {
    QString why;
    const bool ok = service.Start(ServiceFolder(), PartnerFile(), rate, port,
                                  Path(QStringLiteral("service.out")), &why);
    EXPECT_TRUE(ok) << why.toStdString();
    if (ok && catalogue.isEmpty()) {
        QByteArray body;
        EXPECT_TRUE(HttpGet(service.BaseUrl() + QStringLiteral("/catalogue.json"), body));
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        catalogue =
            doc.isArray() ? doc.array() : doc.object().value(QStringLiteral("titles")).toArray();
    }
    return ok;
}

bool EndToEndTest::StartAgent() {
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.setStandardOutputFile(Path(QStringLiteral("agent.out")), QIODevice::Append);
    agent.start(QStringLiteral(TAVAGENT_BIN), {});
    if (!agent.waitForStarted(10000)) return false;
    // A started process is not yet ready; this waits up to 60 s for it to own the bus name.
    return bus.WaitForName(QLatin1String(kBusName), true, 60000);
}

// The quit is sent by a second run with -quit. If the agent has not exited after 60 s, a failure
// is added and it is killed.
void EndToEndTest::QuitAgent() {
    RunProgram(QStringLiteral(TAVAGENT_BIN), {QStringLiteral("-quit")});
    if (!agent.waitForFinished(60000)) {
        ADD_FAILURE() << "Tavagent did not end after -quit";
        KillAgent();
    }
    bus.WaitForName(QLatin1String(kBusName), false);
}

void EndToEndTest::KillAgent() {
    agent.kill();
    agent.waitForFinished(10000);
    bus.WaitForName(QLatin1String(kBusName), false);
}

ProgramRun EndToEndTest::Tavctl(const QStringList& args, int timeoutMs) {
    return RunProgram(QStringLiteral(TAVCTL_BIN), args, timeoutMs);
}

QJsonObject EndToEndTest::Title(const QString& vti) {
    for (const QJsonValue& v : catalogue)
        if (v.toObject().value(QStringLiteral("vti_id")).toString() == vti) return v.toObject();
    return {};
}

// Returns -1 when the title XML cannot be fetched, otherwise tavctl's exit code. The XML is saved
// in the test folder so tavctl can read it as a file.
int EndToEndTest::Order(const QString& vti, bool licenceOnly) {
    QByteArray xml;
    if (!HttpGet(service.BaseUrl() + QStringLiteral("/GetXmlVodTitle.do?vtiId=") + vti, xml)) {
        ADD_FAILURE() << "no title XML for " << vti.toStdString();
        return -1;
    }
    const QString file = Path(QStringLiteral("order-%1.xml").arg(vti));
    WriteFile(file, xml);
    QStringList args = {QStringLiteral("add"), vti,
                        Title(vti).value(QStringLiteral("vhi_id")).toString(), file};
    if (licenceOnly) args << QStringLiteral("--licence-only");
    const ProgramRun r = Tavctl(args);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    return r.code;
}

QString EndToEndTest::Status(const QString& vti) {
    return Tavctl({QStringLiteral("status"), vti}).out.trimmed();
}

QJsonArray EndToEndTest::List() {
    const ProgramRun r = Tavctl({QStringLiteral("list"), QStringLiteral("--json")});
    return QJsonDocument::fromJson(r.out.toUtf8()).array();
}

QJsonObject EndToEndTest::Item(const QString& vti) {
    for (const QJsonValue& v : List())
        if (v.toObject().value(QStringLiteral("vti_id")).toString() == vti) return v.toObject();
    return {};
}

// Each poll runs tavctl twice, for status and for the list, and requires idle together with
// progress of at least 100.
bool EndToEndTest::WaitComplete(const QString& vti, int timeoutMs) {
    return WaitUntil(
        [&] {
            if (Status(vti) != QLatin1String("idle")) return false;
            return Item(vti).value(QStringLiteral("progress")).toDouble() >= 100.0;
        },
        timeoutMs);
}

QByteArray EndToEndTest::ServiceFile(const QString& path) {
    QByteArray body;
    return HttpGet(service.BaseUrl() + path, body) ? body : QByteArray();
}

qint64 EndToEndTest::FilmSize(const QString& vti) const {
    return QFileInfo(ServiceFolder() + QStringLiteral("/films/") + vti + QStringLiteral(".wmv"))
        .size();
}

// Reads lines of the form "file <path> bytes <range>". For example, "file /films/4102.wmv bytes
// 1000-1999" gives "1000-1999".
QStringList EndToEndTest::Transfers(const QString& path) const {
    QStringList out;
    const QByteArray prefix = "file " + path.toUtf8() + " bytes ";
    for (const QByteArray& line : ReadFile(Path(QStringLiteral("service.out"))).split('\n'))
        if (line.startsWith(prefix)) out << QString::fromUtf8(line.mid(prefix.size()).trimmed());
    return out;
}

// A reply that is not a JSON array gives an empty array and so a count of 0.
int EndToEndTest::DownloadEndReports(const QString& vhi) {
    int n = 0;
    const QJsonDocument doc = QJsonDocument::fromJson(ServiceFile(QStringLiteral("/reports")));
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject o = v.toObject();
        if (o.value(QStringLiteral("kind")).toString() == QLatin1String("download-end") &&
            o.value(QStringLiteral("vhi_id")).toString() == vhi)
            ++n;
    }
    return n;
}

// The first matching key in the first INI file containing "[General]" wins. Matching on "key="
// keeps "Position1" from matching "Position10=".
QString EndToEndTest::ListValue(const QString& section, const QString& key) const {
    // The list is the one INI file of the private environment with a [General]
    // section naming the current download.
    QDirIterator it(Folder(), {QStringLiteral("*.ini")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The partner file and the service's own INI files are not the download list.
        if (path == PartnerFile() || path.startsWith(ServiceFolder())) continue;
        const QByteArray text = ReadFile(path);
        if (!text.contains("[General]")) continue;
        QString current;
        for (const QByteArray& raw : text.split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith(QLatin1Char('['))) {
                // Takes the text between the first and last characters, so "[4102]" becomes
                // "4102".
                current = line.mid(1, line.size() - 2);
            } else if (current == section && line.startsWith(key + QLatin1Char('='))) {
                return line.mid(key.size() + 1);
            }
        }
    }
    return {};
}

}  // namespace e2e
