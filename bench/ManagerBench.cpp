// The whole download path against the curl command line: one film order (poster,
// film, subtitles) fetched from a loopback server by the download manager (its
// download thread, the list updates and the progress notices handled by the main
// loop), and the same film fetched by `curl`, in the same tmpfs folder and in the
// same run. Each side runs in a child process of its own; the loopback server runs
// in the parent, so neither side pays for it, and the sides take turns going first.
//
//   manager_bench [--size-mib=N] [--runs=R] [--folder=DIR] [--quick]
//
// N defaults to 1024, R to 3, DIR to /dev/shm; --quick is --size-mib=64 --runs=1.
//
// What is measured:
// - manager: from StartDownload until its download thread has ended (the program's
//   own start, which loads the media library, is left out): wall time, CPU time of
//   the whole process (every thread), and the peak resident set over that time;
// - curl: the whole process, from the kernel's accounting (wait4);
// - the main loop's worst delay: a 10 ms single-shot timer is re-armed each time it
//   fires and the worst lateness against its due time is kept. Beside it: the worst
//   wait of an event posted every 10 ms from another thread (what every worker
//   notice goes through), and, as the machine's own noise, the worst lateness of a
//   10 ms sleep in a thread of the parent while curl runs.
// Every downloaded file is checked byte for byte before its figures count.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLoggingCategory>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/base/PartnerConfig.h"
#include "bench/BenchSupport.h"
#include "store/CDM.h"
#include "store/DownloadListKeys.h"
#include "tests/support/FaultServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kPosterBytes = 100000;
constexpr int64_t kSubtitleBytes = 40000;
constexpr int kProbeMs = 10;
constexpr int kChildTimeoutMs = 15 * 60 * 1000;
const char* const kId = "bench";
const char* const kTitle = "Bench Film";

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// ---- The manager's side (child process) ----

// The manager, with counters on the notices the main thread handles.
class BenchManager : public CDM {
public:
    void OnProgress(const ProgressSnapshot& p) override {
        ++progressNotices;
        const Clock::time_point t = Clock::now();
        CDM::OnProgress(p);
        worstProgressMs = std::max(worstProgressMs, Ms(Clock::now() - t));
    }
    void OnDownloadCompleted() override {
        CDM::OnDownloadCompleted();
        completed = true;
        QuitWhenDone();
    }
    void OnThreadStatus(ExceptionPtr error) override {
        if (error)
            std::fprintf(stderr, "manager_bench: error %d: %s\n", error->Code(),
                         qUtf8Printable(error->Message()));
        failed = true;
        CDM::OnThreadStatus(std::move(error));
        QuitWhenDone();
    }
    void OnThreadEnded(WorkerHandle handle) override {
        CDM::OnThreadEnded(handle);
        QuitWhenDone();
    }

    int64_t progressNotices = 0;
    double worstProgressMs = 0;  // the longest progress handler
    bool completed = false;
    bool failed = false;

private:
    // The run is over once its result is in and its thread has ended.
    void QuitWhenDone() {
        if ((completed || failed) && WorkerCount() == 0) QCoreApplication::quit();
    }
};

// The main loop's worst lateness: a single-shot timer due kProbeMs after it is armed.
class TimerProbe : public QObject {
public:
    TimerProbe() {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            worstMs = std::max(worstMs, Ms(Clock::now() - m_due));
            ++fired;
            Arm();
        });
    }
    void Arm() {
        m_due = Clock::now() + std::chrono::milliseconds(kProbeMs);
        m_timer.start(kProbeMs);
    }
    void Stop() { m_timer.stop(); }

    double worstMs = 0;
    int64_t fired = 0;

private:
    QTimer m_timer;
    Clock::time_point m_due;
};

// How long an event posted from another thread waits before the main thread takes
// it: what every worker notice goes through.
class PostProbe : public QObject {
public:
    ~PostProbe() override { Stop(); }
    void Start() {
        m_thread = std::thread([this] {
            while (!m_stop) {
                QCoreApplication::postEvent(this, new Stamp(Clock::now()));
                std::this_thread::sleep_for(std::chrono::milliseconds(kProbeMs));
            }
        });
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    bool event(QEvent* e) override {
        if (e->type() != kType) return QObject::event(e);
        worstMs = std::max(worstMs, Ms(Clock::now() - static_cast<Stamp*>(e)->posted));
        return true;
    }

    double worstMs = 0;

private:
    static inline const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());
    struct Stamp : QEvent {
        explicit Stamp(Clock::time_point t) : QEvent(kType), posted(t) {}
        Clock::time_point posted;
    };
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The machine's own scheduling noise: the worst lateness of a kProbeMs sleep in a
// thread of its own, while it runs.
class SleepProbe {
public:
    SleepProbe() {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const Clock::time_point due = Clock::now() + std::chrono::milliseconds(kProbeMs);
                std::this_thread::sleep_until(due);
                worstMs = std::max(worstMs, Ms(Clock::now() - due));
            }
        });
    }
    // Stops the probe; the figure is final afterwards.
    double Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return worstMs;
    }
    ~SleepProbe() { Stop(); }

private:
    std::atomic<bool> m_stop{false};
    double worstMs = 0;
    std::thread m_thread;
};

void SetPrivateUser(const std::string& home) {
    for (const char* sub : {"", "/.config", "/.local/share", "/tmp", "/runtime"})
        std::filesystem::create_directories(home + sub);
    chmod((home + "/runtime").c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    setenv("TMPDIR", (home + "/tmp").c_str(), 1);
    if (FILE* f = std::fopen((home + "/.config/user-dirs.dirs").c_str(), "w")) {
        std::fputs("XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", f);
        std::fclose(f);
    }
}

// Adds the order, downloads it, prints "key=value" figures on stdout; 0 on success.
int ManagerChild(int argc, char** argv, const std::string& home, const std::string& baseUrl) {
    SetPrivateUser(home);
    QLoggingCategory::setFilterRules(QStringLiteral("koval.*.debug=false"));
    QCoreApplication app(argc, argv);
    PartnerConfig::Reload();

    BenchManager dm;
    if (dm.Initialize() != 0) return 2;
    const QString id = QString::fromLatin1(kId);
    if (dm.AddDownload(id) != 0) return 2;
    dm.SetDownloadValue(id, listkey::Title, QString::fromLatin1(kTitle));
    const QString base = QString::fromStdString(baseUrl);
    dm.AddFile(id, 0, base + QStringLiteral("/poster.jpg"));
    dm.AddFile(id, 1, base + QStringLiteral("/film.wmv"));
    dm.AddFile(id, 2, base + QStringLiteral("/film.smi"));

    TimerProbe timer;
    PostProbe posts;
    timer.Arm();
    posts.Start();
    QTimer::singleShot(kChildTimeoutMs, &app, [] {
        std::fprintf(stderr, "manager_bench: time-out\n");
        QCoreApplication::exit(3);
    });

    // The download path: from StartDownload until its thread has ended. The program's
    // own start (libraries, environment check) and exit are left out; so is the
    // start's passing peak of resident memory.
    const double rssBefore = bench::ResidentMiB();
    const double startPeak = bench::PeakResidentMiB();
    if (!bench::ResetPeakResident())
        std::fprintf(stderr, "manager_bench: cannot reset the peak resident set\n");
    const double cpu0 = bench::ProcessCpuSeconds();
    const long switches0 = bench::VoluntarySwitches();
    const double mainCpu0 = bench::ThreadCpuSeconds();
    const Clock::time_point start = Clock::now();
    if (dm.StartDownload(id, false) != 0) return 2;
    const int loop = app.exec();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = bench::ProcessCpuSeconds() - cpu0;
    const long switches = bench::VoluntarySwitches() - switches0;
    const double mainCpu = bench::ThreadCpuSeconds() - mainCpu0;
    const double peak = bench::PeakResidentMiB();
    timer.Stop();
    posts.Stop();
    if (loop != 0 || dm.failed || !dm.completed) return 3;
    if (dm.GetDownloadValue(id, listkey::Progress) != QLatin1String("100.00")) return 4;

    std::printf(
        "download_s=%.6f cpu_s=%.6f main_cpu_s=%.6f rss_before_mib=%.1f start_peak_mib=%.1f "
        "peak_mib=%.1f worst_timer_ms=%.3f "
        "worst_post_ms=%.3f timer_fired=%" PRId64 " progress_notices=%" PRId64
        " worst_progress_ms=%.3f switches=%ld\n",
        seconds, cpu, mainCpu, rssBefore, startPeak, peak, timer.worstMs, posts.worstMs,
        timer.fired, dm.progressNotices, dm.worstProgressMs, switches);
    return 0;
}

// ---- The runs (parent process) ----

struct Options {
    int64_t size = 1024LL << 20;
    int runs = 3;
    std::string folder;
};

// What the manager's child reports (see ManagerChild) and its process figures.
struct ManagerFigures {
    bench::ChildUsage usage;
    double seconds = 0, cpu = 0, mainCpu = 0, rssBefore = 0, startPeak = 0, peak = 0;
    double worstTimerMs = 0, worstPostMs = 0, worstProgressMs = 0;
    int64_t timerFired = 0, progressNotices = 0, switches = 0;
};

// The value of " key=" in the child's figures line.
double Field(const std::string& text, const std::string& key) {
    const std::string padded = " " + text;
    const size_t at = padded.find(" " + key + "=");
    return at == std::string::npos ? 0 : std::atof(padded.c_str() + at + key.size() + 2);
}

// Empty when the file is the pattern of exactly `size` bytes, else what is wrong.
std::string CheckFile(const std::string& path, int64_t size) {
    std::error_code ec;
    const auto length = std::filesystem::file_size(path, ec);
    if (ec) return path + ": " + ec.message();
    if (static_cast<int64_t>(length) != size)
        return path + ": " + std::to_string(length) + " bytes instead of " + std::to_string(size);
    if (const int64_t bad = FaultServer::FileMismatch(path, size); bad >= 0)
        return path + ": wrong byte at " + std::to_string(bad);
    return {};
}

std::string SelfPath() {
    std::error_code ec;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

bool RunManager(const Options& o, const std::string& home, const std::string& baseUrl,
                ManagerFigures& f) {
    f.usage = bench::RunChild(
        {SelfPath(), "--child=manager", "--home=" + home, "--base-url=" + baseUrl}, true);
    if (!f.usage.ok) {
        std::fprintf(stderr, "manager side failed (wait status %d)\n", f.usage.status);
        return false;
    }
    const std::string& out = f.usage.output;
    f.seconds = Field(out, "download_s");
    f.cpu = Field(out, "cpu_s");
    f.rssBefore = Field(out, "rss_before_mib");
    f.peak = Field(out, "peak_mib");
    f.startPeak = Field(out, "start_peak_mib");
    f.mainCpu = Field(out, "main_cpu_s");
    f.worstTimerMs = Field(out, "worst_timer_ms");
    f.worstPostMs = Field(out, "worst_post_ms");
    f.timerFired = static_cast<int64_t>(Field(out, "timer_fired"));
    f.progressNotices = static_cast<int64_t>(Field(out, "progress_notices"));
    f.worstProgressMs = Field(out, "worst_progress_ms");
    f.switches = static_cast<int64_t>(Field(out, "switches"));
    const std::string film = home + "/Videos/KOVAL/" + kTitle;
    for (const auto& [name, size] : {std::pair<const char*, int64_t>{"/poster.jpg", kPosterBytes},
                                     {"/film.wmv", o.size},
                                     {"/film.smi", kSubtitleBytes}}) {
        if (const std::string bad = CheckFile(film + name, size); !bad.empty()) {
            std::fprintf(stderr, "manager side: %s\n", bad.c_str());
            return false;
        }
    }
    return true;
}

bool RunCurl(const Options& o, const std::string& url, const std::string& target,
             bench::ChildUsage& u, double& noiseMs) {
    SleepProbe noise;
    u = bench::RunCurl(url, target);
    noiseMs = noise.Stop();
    if (!u.ok) {
        std::fprintf(stderr, "curl failed (wait status %d)\n", u.status);
        return false;
    }
    if (const std::string bad = CheckFile(target, o.size); !bad.empty()) {
        std::fprintf(stderr, "curl side: %s\n", bad.c_str());
        return false;
    }
    return true;
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--size-mib=", 11) == 0)
            o.size = std::atoll(a + 11) << 20;
        else if (std::strncmp(a, "--runs=", 7) == 0)
            o.runs = std::atoi(a + 7);
        else if (std::strncmp(a, "--folder=", 9) == 0)
            o.folder = a + 9;
        else if (std::strcmp(a, "--quick") == 0)
            o.size = 64LL << 20, o.runs = 1;
        else {
            std::fprintf(stderr, "usage: %s [--size-mib=N] [--runs=R] [--folder=DIR] [--quick]\n",
                         argv[0]);
            return false;
        }
    }
    return o.size > 0 && o.runs > 0;
}

double LoadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--child=manager") == 0 &&
        std::strncmp(argv[2], "--home=", 7) == 0 && std::strncmp(argv[3], "--base-url=", 11) == 0) {
        int qtArgc = 1;
        return ManagerChild(qtArgc, argv, argv[2] + 7, argv[3] + 11);
    }

    Options o;
    if (!ParseOptions(argc, argv, o)) return 1;
    const std::string folder = bench::MakePrivateFolder(o.folder);
    if (folder.empty()) return 1;

    FaultServer server;
    server.Serve("/bench/poster.jpg", FaultServer::Route{.size = kPosterBytes});
    server.Serve("/bench/film.wmv", FaultServer::Route{.size = o.size});
    server.Serve("/bench/film.smi", FaultServer::Route{.size = kSubtitleBytes});
    const std::string baseUrl = server.Url("/bench");
    std::printf("Film: %" PRId64 " MiB (with a %" PRId64 "-byte poster and %" PRId64
                "-byte subtitles for the manager) from %s into %s; %u CPUs, load %.2f\n",
                o.size >> 20, kPosterBytes, kSubtitleBytes, baseUrl.c_str(), folder.c_str(),
                std::thread::hardware_concurrency(), LoadAverage());
    std::fflush(stdout);

    std::vector<double> mRate, mCpu, mRss, mDelay, cRate, cCpu, cRss, ratio, noise;
    bool ok = true;
    for (int run = 1; run <= o.runs && ok; ++run) {
        const std::string home = folder + "/home" + std::to_string(run);
        const std::string curlTarget = folder + "/curl-film.wmv";
        ManagerFigures m;
        bench::ChildUsage c;
        double noiseMs = 0;
        const double load = LoadAverage();
        // Alternate which side goes first, so neither always meets a warm or cold machine.
        for (int side = 0; side < 2 && ok; ++side) {
            if ((side == 0) == (run % 2 == 1)) {
                ok = RunManager(o, home, baseUrl, m);
                std::filesystem::remove_all(home);  // frees the tmpfs memory
            } else {
                ok = RunCurl(o, baseUrl + "/film.wmv", curlTarget, c, noiseMs);
                std::filesystem::remove(curlTarget);
            }
        }
        if (!ok) break;
        const double mr = bench::MiBPerSecond(o.size, m.seconds);
        const double cr = bench::MiBPerSecond(o.size, c.seconds);
        mRate.push_back(mr), mCpu.push_back(m.cpu), mRss.push_back(m.peak);
        mDelay.push_back(m.worstTimerMs);
        cRate.push_back(cr), cCpu.push_back(c.cpuSeconds), cRss.push_back(c.peakMiB);
        ratio.push_back(cr > 0 ? mr / cr : 0);
        noise.push_back(noiseMs);
        std::printf(
            "run %d: manager %.0f MiB/s cpu %.2f s rss %.0f MiB worst-delay %.1f ms | "
            "curl %.0f MiB/s cpu %.2f s rss %.0f MiB | ratio %.2f\n",
            run, mr, m.cpu, m.peak, m.worstTimerMs, cr, c.cpuSeconds, c.peakMiB, ratio.back());
        std::printf("       manager %.2f s: main thread cpu %.2f s, %" PRId64
                    " progress notices handled (longest %.1f ms), %" PRId64
                    " voluntary context switches, worst posted-event wait %.1f ms; process %.2f s "
                    "cpu %.2f s, rss %.0f MiB at the start (peak %.0f MiB); machine noise during "
                    "curl %.1f ms; load %.2f\n",
                    m.seconds, m.mainCpu, m.progressNotices, m.worstProgressMs, m.switches,
                    m.worstPostMs, m.usage.seconds, m.usage.cpuSeconds, m.rssBefore, m.startPeak,
                    noiseMs, load);
        std::fflush(stdout);
    }

    server.Stop();
    std::filesystem::remove_all(folder);
    if (!ok) return 1;
    std::printf(
        "median of %d: manager %.0f MiB/s cpu %.2f s rss %.0f MiB worst-delay %.1f ms | "
        "curl %.0f MiB/s cpu %.2f s rss %.0f MiB | ratio %.2f; machine noise %.1f ms; load %.2f\n",
        o.runs, bench::Median(mRate), bench::Median(mCpu), bench::Median(mRss),
        bench::Median(mDelay), bench::Median(cRate), bench::Median(cCpu), bench::Median(cRss),
        bench::Median(ratio), bench::Median(noise), LoadAverage());
    return 0;
}
