/*
 * Reads the DRM client component version from the best-numbered Indiv*.key file in the folder the
 * registry names, and builds the platform report text from replaceable source functions.
 * CPlatformReportThread ties them together: Start runs both once on a worker thread, which logs
 * the version and a shortened report, then stores the report under the mutex and wakes callers
 * waiting in Report.
 */
#include "rights/PlatformReport.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cerrno>

#include "app/base/ComCheck.h"
#include "app/base/Log.h"
#include "platform/Registry.h"
#include "platform/SystemError.h"
#include "platform/SystemInfo.h"
#include "platform/media/Licence.h"

namespace {

const QByteArray kComponentTag = "KovalDrmComponent ";
constexpr int kComponentHeadBytes = 256;

QString ErrorText(int32_t hr) {
    return QString::asprintf("HRESULT : %x  INFO : %s", static_cast<unsigned>(hr),
                             SystemMessage(hr).toUtf8().constData());
}

// The number a component file's name carries: "box" counts as 0, three decimal
// digits as their value; anything else has none (-1).
int ComponentNumber(const QString& name) {
    // The three characters before the four-character extension are taken: "Indiv007.key" (12
    // characters) gives mid(5, 3) = "007", so 7; "IndivBox.key" gives 0.
    if (name.size() < 7) return -1;
    const QString part = name.mid(name.size() - 7, 3);
    if (part.compare(QLatin1String("box"), Qt::CaseInsensitive) == 0) return 0;
    if (part.isEmpty()) return -1;
    for (QChar c : part)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
    return part.toInt();
}

}  // namespace

bool WriteDrmComponentFile(const QString& path, uint64_t v) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(kComponentTag + QByteArray::number((v >> 48) & 0xFFFF) + '.' +
            QByteArray::number((v >> 32) & 0xFFFF) + '.' + QByteArray::number((v >> 16) & 0xFFFF) +
            '.' + QByteArray::number(v & 0xFFFF) + '\n');
    return f.commit();
}

bool ReadDrmComponentFileVersion(const QString& path, uint64_t& version) {
    version = 0;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // Only the first line within the first 256 bytes is examined; a CRLF ending is accepted.
    QByteArray head = f.read(kComponentHeadBytes);
    const int end = head.indexOf('\n');
    if (end >= 0) head.truncate(end);
    if (head.endsWith('\r')) head.chop(1);
    if (!head.startsWith(kComponentTag)) return false;
    const QList<QByteArray> parts = head.mid(kComponentTag.size()).split('.');
    if (parts.size() != 4) return false;
    uint64_t v = 0;
    for (const QByteArray& p : parts) {
        bool ok = false;
        const uint n = p.toUInt(&ok);
        if (!ok || n > 0xFFFF || p.isEmpty() || p.startsWith('+') || p.startsWith('-'))
            return false;
        v = (v << 16) | n;
    }
    version = v;
    return true;
}

QString ReadDrmComponentVersion() {
    using platform::Registry::Root;
    using platform::Registry::Status;
    QString folder;
    const Status status =
        platform::Registry::ReadString(Root::LocalMachine, QString::fromLatin1(kDrmKey),
                                       QString::fromLatin1(kDrmDataPathValue), folder);
    if (status == Status::KeyNotFound) {
        Log("Unable to open key DRM.");
        return {};
    }
    if (status != Status::Ok) {
        Log("Unable to open value DataPath in DRM key.");
        return {};
    }

    // Listed in name order, without regard to case, so ties go to the first name.
    const QStringList names = QDir(folder).entryList({QStringLiteral("Indiv*.key")}, QDir::Files,
                                                     QDir::Name | QDir::IgnoreCase);
    QString winner;
    int best = -1;
    for (const QString& name : names) {
        const int n = ComponentNumber(name);
        // The strict comparison keeps the first name among equal numbers, and names with no number
        // (-1) never win.
        if (n > best) {
            best = n;
            winner = name;
        }
    }
    uint64_t version = 0;
    if (!winner.isEmpty()) {
        QString path = folder;
        if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
        ReadDrmComponentFileVersion(path + winner, version);
    } else {
        Log("No IBX found in %s", folder.toUtf8().constData());
    }
    const QString text = QString::asprintf(
        "%d.%d.%d.%d", static_cast<int>((version >> 48) & 0xFFFF),
        static_cast<int>((version >> 32) & 0xFFFF), static_cast<int>((version >> 16) & 0xFFFF),
        static_cast<int>(version & 0xFFFF));
    Log("IBX version : %s", text.toUtf8().constData());
    return text;
}

PlatformReportSources DefaultPlatformReportSources() {
    PlatformReportSources s;
    s.playerVersion = [] {
        const QString v = platform::SystemInfo::MediaPlayerVersion();
        // Commas in the player's version become dots, so "0,35,1" is shown as "libmpv 0.35.1".
        return v.isEmpty() ? QString()
                           : QStringLiteral("libmpv ") +
                                 QString(v).replace(QLatin1Char(','), QLatin1Char('.'));
    };
    s.drmVersion = [] { return media::DrmVersion(); };
    s.drmSecurityVersion = [] { return media::DrmSecurityVersion(); };
    s.drmSystemInfo = [] { return media::DrmSystemInfo(); };
    return s;
}

QString BuildPlatformReport(const PlatformReportSources& sources) {
    QString wmpInstantiable, wmpVersion, netInstantiable, drmVersion, drmSecurity, systemInfo;
    // The player "object" exists when its library loads.
    const QString player = sources.playerVersion ? sources.playerVersion() : QString();
    if (player.isEmpty()) {
        // Without a player version the availability line carries the errno-based error text and
        // the version line stays empty.
        wmpInstantiable = ErrorText(platform::ResultFromErrno(ELIBACC));
    } else {
        wmpInstantiable = QStringLiteral("Y");
        wmpVersion = player;
    }
    // The licence layer is part of the program: it is always there.
    netInstantiable = QStringLiteral("Y");
    // A missing source and a source returning empty text both produce the generic failure text, so
    // each of these three lines is non-empty.
    auto text = [](const std::function<QString()>& f) {
        const QString t = f ? f() : QString();
        return t.isEmpty() ? ErrorText(platform::kFail) : t;
    };
    drmVersion = text(sources.drmVersion);
    drmSecurity = text(sources.drmSecurityVersion);
    systemInfo = text(sources.drmSystemInfo);
    return QStringLiteral(
               "isWMPInstantiable: %1\nWMPVersion: %2\nisNetObjInstantiable: %3\nNetObjDRMVersion: "
               "%4\n"
               "NetObjDRMSecurityVersion: %5\nNetObjSystemInfo: %6")
        .arg(wmpInstantiable, wmpVersion, netInstantiable, drmVersion, drmSecurity, systemInfo);
}

CPlatformReportThread::CPlatformReportThread(PlatformReportSources sources)
    : m_sources(std::move(sources)) {}

CPlatformReportThread::~CPlatformReportThread() {
    // The worker uses this object's members, so destruction waits for it.
    if (m_thread.joinable()) m_thread.join();
}

void CPlatformReportThread::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_started is set under the mutex, so Report can tell a pending report from one never
    // started.
    if (m_started) return;
    m_started = true;
    m_thread = std::thread([this] {
        ReadDrmComponentVersion();
        const QString report = BuildPlatformReport(m_sources);
        // Only the first 256 characters are logged, followed by "[...]" even when the report is
        // shorter.
        Log("Individualizer versions:\n%s",
            (report.left(256) + QStringLiteral("[...]")).toUtf8().constData());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_report = report;
            m_finished = true;
        }
        m_cv.notify_all();
    });
}

QString CPlatformReportThread::Report() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The built report is never empty, so the wait happens only before the worker finishes;
    // without a Start the empty report is returned at once.
    if (m_report.isEmpty() && m_started) m_cv.wait(lock, [this] { return m_finished; });
    return m_report;
}
