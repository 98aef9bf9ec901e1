#pragma once
// What the program reports about its platform: the version of the DRM client
// component, and the platform report (media player and licence layer) that the
// start-up report thread builds once per process.
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// The machine key and value naming the folder of the DRM client's components.
inline const char kDrmKey[] = "SOFTWARE\\Microsoft\\DRM";
inline const char kDrmDataPathValue[] = "DataPath";

// A component file ("Indiv<NNN>.key") starts with one line of our own that
// carries its four-part version: "KovalDrmComponent a.b.c.d" (each part 0-65535).
// Writes such a file (the version's parts most significant first); false on failure.
bool WriteDrmComponentFile(const QString& path, uint64_t version);
// The version a component file carries; false when it has none.
bool ReadDrmComponentFileVersion(const QString& path, uint64_t& version);

// The version of the best component file in the DRM data folder, "%d.%d.%d.%d";
// empty when the folder is not configured. Logs what it finds.
QString ReadDrmComponentVersion();

// Where the report's lines come from.
struct PlatformReportSources {
    // The media player library's version; empty when the library cannot be loaded.
    std::function<QString()> playerVersion;
    // The licence layer's texts.
    std::function<QString()> drmVersion;
    std::function<QString()> drmSecurityVersion;
    std::function<QString()> drmSystemInfo;
};
PlatformReportSources DefaultPlatformReportSources();

// "isWMPInstantiable: ...\nWMPVersion: ...\n..." with an error text
// "HRESULT : %x  INFO : %s" where a part is unavailable.
QString BuildPlatformReport(const PlatformReportSources& sources = DefaultPlatformReportSources());

// The start-up report: reads the component version (for its log line), builds
// the report on a thread of its own and keeps it.
class CPlatformReportThread {
public:
    explicit CPlatformReportThread(PlatformReportSources sources = DefaultPlatformReportSources());
    ~CPlatformReportThread();
    CPlatformReportThread(const CPlatformReportThread&) = delete;
    CPlatformReportThread& operator=(const CPlatformReportThread&) = delete;

    // Starts the thread once; later calls do nothing.
    void Start();
    // The report; while it is empty, first waits for the thread to finish.
    // Empty when the thread was never started.
    QString Report();

private:
    PlatformReportSources m_sources;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread m_thread;
    bool m_started = false;
    bool m_finished = false;
    QString m_report;
};
