// Crash soak of the download engine. The real download manager runs in a child
// process (soak_worker) over a loopback server whose films, posters and subtitles have
// alternatives and faults that fire a limited number of times. The driver kills the
// child with SIGKILL at random moments (right after start, mid-transfer, right after
// a probe when the file is being pre-sized, right after a completion, ...) and starts
// it again. After every kill the download list must parse, every record must be
// intact with well-formed values, every stored position must be backed by the right
// bytes on disk, and a record marked complete must have its files complete. When a
// run finishes its orders on its own, every file is compared with its source
// (SHA-256) and a new round of orders begins, until the kills are spent; the last
// round is then left to finish.
//
// KOVAL_SOAK_SEED picks the seed (else a random one, printed), KOVAL_SOAK_KILLS the
// number of kills; KOVAL_SOAK_VERBOSE=1 prints every kill.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/CIniEx.h"
#include "store/DownloadListKeys.h"
#include "tests/support/FaultServer.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * 1024;
constexpr int64_t kBlock = 4096;

// What one soak is made of.
struct SoakParams {
    int kills;              // SIGKILLs in total
    int archiveRecords;     // finished records that make every list rewrite longer
    int64_t filmMiB[3];     // film sizes of orders A, B, C (plus a random odd tail)
    int64_t rateMiB[3];     // their sending rates per second
    int64_t probeOnlyFilm;  // film of order D, served whole to every ranged request
    int finishTimeoutMs;    // for a run that is left to finish
    bool requireMoments;    // some kills must have hit a list rewrite and a file's preparation
};

// ---- The orders ----

struct SoakFile {
    int n = 0;
    std::vector<std::string> paths;  // File<n>, then Alternative<n>-1, -2, ...
    int64_t size = 0;
    QString LocalName() const {
        return QString::fromStdString(paths.front().substr(paths.front().rfind('/') + 1));
    }
};

struct SoakOrder {
    QString id;
    QString title;
    int date = 0;
    std::vector<SoakFile> files;
};

int64_t OddSize(std::mt19937& rng, int64_t base) {
    return base + std::uniform_int_distribution<int64_t>(1, kBlock - 1)(rng);
}

// Four orders per round, each path its own (so faults fire afresh every round):
// A plain; B with a poster address whose connection is reset, a missing film address,
// a film connection reset mid-body and a subtitle address answering 500; C with a
// film cut off mid-body, one stalling mid-body and a missing subtitle address; D whose
// film server ignores ranges after the probe.
std::vector<SoakOrder> MakeRound(FaultServer& server, int round, std::mt19937& rng,
                                 const SoakParams& p) {
    using F = FaultServer;
    const std::string base = "/r" + std::to_string(round) + "/";
    std::vector<SoakOrder> orders;
    auto order = [&](char letter) -> SoakOrder& {
        SoakOrder o;
        o.id = QStringLiteral("r%1%2").arg(round).arg(QLatin1Char(letter));
        o.title = QStringLiteral("Soak %1 %2").arg(round).arg(QLatin1Char(letter));
        o.date = 100 + round * 10 + static_cast<int>(orders.size());
        orders.push_back(o);
        return orders.back();
    };
    // A file whose addresses are served by the given routes (no route: 404).
    auto file = [&](SoakOrder& o, int n, int64_t size, const std::string& name,
                    std::vector<std::pair<std::string, F::Route>> routes) {
        SoakFile f;
        f.n = n;
        f.size = size;
        const std::string dir = base + o.id.right(1).toStdString() + "/";
        for (size_t i = 0; i < routes.size(); ++i) {
            const std::string path = dir + routes[i].first + "/" + name;
            if (routes[i].second.size >= 0) server.Serve(path, routes[i].second);
            f.paths.push_back(path);
        }
        o.files.push_back(std::move(f));
    };
    const F::Route missing{.size = -1};
    auto plain = [](int64_t size, int64_t rate = 0) {
        return F::Route{.size = size, .bytesPerSecond = rate};
    };

    {
        SoakOrder& a = order('A');
        const int64_t poster = OddSize(rng, 24 * KiB);
        file(a, 0, poster, "poster.jpg", {{"a", plain(poster)}});
        const int64_t film = OddSize(rng, p.filmMiB[0] * MiB);
        file(a, 1, film, "film.wmv", {{"a", plain(film, p.rateMiB[0] * MiB)}});
        const int64_t smi = OddSize(rng, 4 * KiB);
        file(a, 2, smi, "film_SMI.smi", {{"a", plain(smi)}});
    }
    {
        SoakOrder& b = order('B');
        const int64_t poster = OddSize(rng, 30 * KiB);
        file(b, 0, poster, "poster.jpg",
             {{"a", {.size = poster, .fault = F::Fault::Reset, .faultAt = -1, .faultTimes = 3}},
              {"b", plain(poster)}});
        const int64_t film = OddSize(rng, p.filmMiB[1] * MiB);
        const int64_t rate = p.rateMiB[1] * MiB;
        file(b, 1, film, "film.wmv",
             {{"a", missing},
              {"b",
               {.size = film,
                .fault = F::Fault::Reset,
                .faultAt = film / 3,
                .faultTimes = 2,
                .bytesPerSecond = rate}},
              {"c", plain(film, rate)}});
        const int64_t smi = OddSize(rng, 6 * KiB);
        file(b, 2, smi, "film_SMI.smi", {{"a", {.status = 500}}, {"b", plain(smi)}});
    }
    {
        SoakOrder& c = order('C');
        const int64_t poster = OddSize(rng, 40 * KiB);
        file(c, 0, poster, "poster.jpg", {{"a", plain(poster)}});
        const int64_t film = OddSize(rng, p.filmMiB[2] * MiB);
        const int64_t rate = p.rateMiB[2] * MiB;
        file(c, 1, film, "film.wmv",
             {{"a",
               {.size = film,
                .fault = F::Fault::Truncate,
                .faultAt = film / 4,
                .faultTimes = 2,
                .bytesPerSecond = rate}},
              {"b",
               {.size = film,
                .fault = F::Fault::Stall,
                .faultAt = film / 2,
                .faultTimes = 1,
                .stallMs = 1200,
                .bytesPerSecond = rate}},
              {"c", plain(film, rate)}});
        const int64_t smi = OddSize(rng, 5 * KiB);
        file(c, 2, smi, "film_SMI.smi", {{"a", missing}, {"b", plain(smi)}});
    }
    {
        SoakOrder& d = order('D');
        const int64_t poster = OddSize(rng, 16 * KiB);
        file(d, 0, poster, "poster.jpg", {{"a", plain(poster)}});
        const int64_t film = OddSize(rng, p.probeOnlyFilm);
        file(d, 1, film, "film.wmv", {{"a", {.size = film, .ranges = F::Ranges::ProbeOnly}}});
        const int64_t smi = OddSize(rng, 3 * KiB);
        file(d, 2, smi, "film_SMI.smi", {{"a", plain(smi)}});
    }
    return orders;
}

QByteArray SourceSha256(int64_t size) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> chunk(static_cast<size_t>(MiB));
    for (int64_t at = 0; at < size;) {
        const int64_t n = std::min<int64_t>(MiB, size - at);
        FaultServer::FillPattern(at, chunk.data(), static_cast<size_t>(n));
        hash.addData(QByteArrayView(chunk.data(), n));
        at += n;
    }
    return hash.result();
}

QByteArray FileSha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

// ---- The worker process ----

class WorkerProcess {
public:
    WorkerProcess() = default;
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;
    ~WorkerProcess() {
        if (m_pid > 0 && !m_ended) Kill();
        if (m_out >= 0) ::close(m_out);
    }

    // Starts the program with this process's environment plus `extra`, its stdout
    // read here, its stderr appended to a file.
    bool Start(const std::string& program, const std::vector<std::string>& extra,
               const std::string& stderrPath) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (const std::string& x : extra) {
            const std::string name = x.substr(0, x.find('=') + 1);
            std::erase_if(env, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
            env.push_back(x);
        }
        std::vector<char*> envp;
        for (std::string& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string arg0 = program;
        char* argv[] = {arg0.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int rc = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        m_out = pipeFds[0];
        ::fcntl(m_out, F_SETFL, ::fcntl(m_out, F_GETFL) | O_NONBLOCK);
        m_started = Clock::now();
        if (rc != 0) m_pid = -1;
        return rc == 0;
    }

    Clock::time_point Started() const { return m_started; }
    pid_t Pid() const { return m_pid; }

    // Reads what the program wrote so far; true once a line starting with `prefix` is
    // there (the line in *line). Gives up when the process ends or the time is out.
    bool WaitForLine(const std::string& prefix, int timeoutMs, std::string* line) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            ReadOutput();
            size_t from = 0;
            for (size_t nl; (nl = m_output.find('\n', from)) != std::string::npos; from = nl + 1) {
                if (m_output.compare(from, prefix.size(), prefix) == 0) {
                    if (line) *line = m_output.substr(from, nl - from);
                    return true;
                }
            }
            if (Ended() || Clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // True when the process has ended on its own (reaped; see ExitStatus).
    bool Ended() {
        if (m_ended) return true;
        if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_ended = true;
        return m_ended;
    }

    // SIGKILL, then reaps the process. False when it had already ended.
    bool Kill() {
        if (Ended()) return false;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &m_status, 0);
        m_ended = true;
        return WIFSIGNALED(m_status) && WTERMSIG(m_status) == SIGKILL;
    }

    // Waits for the end; false on time-out (the process is then killed).
    bool WaitForEnd(int timeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!Ended()) {
            if (Clock::now() > end) {
                Kill();
                return false;
            }
            ReadOutput();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ReadOutput();
        return true;
    }

    // The exit code, or -signal when killed.
    int ExitStatus() const {
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -WTERMSIG(m_status);
    }
    const std::string& Output() {
        ReadOutput();
        return m_output;
    }

private:
    void ReadOutput() {
        char buffer[4096];
        for (ssize_t n; m_out >= 0 && (n = ::read(m_out, buffer, sizeof buffer)) > 0;)
            m_output.append(buffer, static_cast<size_t>(n));
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_status = 0;
    bool m_ended = false;
    std::string m_output;
    Clock::time_point m_started;
};

// New lines of the program's log since an offset.
class LogTail {
public:
    explicit LogTail(QString path) : m_path(std::move(path)) {}
    void SkipToEnd() {
        m_offset = QFileInfo(m_path).size();
        m_partial.clear();
    }
    // Appends the complete lines written since the last call.
    void Read(std::vector<std::string>& lines) {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char buffer[16384];
        for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, m_offset)) > 0;) {
            m_offset += n;
            m_partial.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        size_t from = 0;
        for (size_t nl; (nl = m_partial.find('\n', from)) != std::string::npos; from = nl + 1) {
            std::string line = m_partial.substr(from, nl - from);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t stamp = line.find("] ");
            lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
        }
        m_partial.erase(0, from);
    }

private:
    QString m_path;
    off_t m_offset = 0;
    std::string m_partial;
};

// How one run is ended.
struct KillPlan {
    std::string name;       // for the statistics
    int delayUs = 0;        // after the start (or the log line)
    std::string pattern;    // when not empty: wait for this log line first
    int occurrence = 1;     // the how-manieth such line
    bool onCreate = false;  // wait until a local file that is missing appears
};

// Log lines after which a kill lands in an interesting moment.
const char* const kLogMoments[] = {
    "**Content-Length: ",         // a probe answered: the file is being sized and pre-sized
    "Different size found",       // a fresh file: its size is stored, then it is created
    "Download started vti_id",    // a thread was just started
    "*Header Loaded",             // the film's header is on disk
    "Download completed vti_id",  // the list records a completion and the next order starts
};

KillPlan ChoosePlan(std::mt19937& rng, bool filesMissing) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int r = pick(0, 99);
    if (r < 10 && filesMissing)
        return {"as a local file appears (before pre-sizing)", 0, {}, 1, true};
    if (r < 25) return {"start-up", pick(0, 40000), {}};
    if (r < 60) return {"short", pick(40000, 1500000), {}};
    if (r < 70) return {"long", pick(1500000, 4000000), {}};
    const auto which = static_cast<size_t>(pick(0, static_cast<int>(std::size(kLogMoments)) - 1));
    return {std::string("after \"") + kLogMoments[which] + "\"", pick(0, 2000), kLogMoments[which],
            pick(1, 3)};
}

// True when the process has a file open in the list's folder: it is rewriting the list
// (the unnamed temporary file shows as "<folder>/#<n> (deleted)", then the named
// one, then the folder itself while the rename is synced). The list itself is never
// kept open.
bool RewritingList(pid_t pid, const std::string& listFolder) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return false;
    bool open = false;
    while (const dirent* e = ::readdir(dir)) {
        char target[4096];
        const std::string link = fds + "/" + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string t(target, static_cast<size_t>(n));
        if (t == listFolder || t.rfind(listFolder + "/", 0) == 0) open = true;
    }
    ::closedir(dir);
    return open;
}

bool IsDecimal(const QString& s) {
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    return digits.match(s).hasMatch();
}

}  // namespace

class CrashSoak : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        WriteFile(Path(QStringLiteral("partner.ini")), "[Partner]\nDownloadHost=127.0.0.1\n");
        qputenv("KOVAL_PARTNER_INI", QFile::encodeName(Path(QStringLiteral("partner.ini"))));
        listPath = Path(QStringLiteral("data/Tavimo/KOVAL.ini"));
        listFolder = QFileInfo(listPath).absolutePath().toStdString();
        ordersPath = Path(QStringLiteral("orders.json"));
        stderrPath = Path(QStringLiteral("worker-stderr.txt"));
        const QByteArray seedText = qgetenv("KOVAL_SOAK_SEED");
        seed = seedText.isEmpty() ? std::random_device{}() : seedText.toUInt();
        rng.seed(seed);
        std::cout << "[ soak     ] seed " << seed << " (KOVAL_SOAK_SEED=" << seed
                  << " repeats this soak)" << std::endl;
        RecordProperty("seed", std::to_string(seed));
        verbose = !qgetenv("KOVAL_SOAK_VERBOSE").isEmpty();
    }

    void Run(SoakParams params) {
        if (const QByteArray kills = qgetenv("KOVAL_SOAK_KILLS"); !kills.isEmpty())
            params.kills = kills.toInt();
        p = params;
        SeedArchive();
        LogTail log(Path(QStringLiteral("tmp/Tavagent.log")));
        int round = 0;
        for (bool last = false; !last && !HasFatalFailure();) {
            // Rounds that end before any kill would go on for ever.
            ASSERT_LT(round, 4 * std::max(p.kills, 5)) << "the runs end before they are killed";
            orders = MakeRound(server, ++round, rng, p);
            WriteOrders();
            bool finished = false;
            for (int run = 0; !finished && !HasFatalFailure(); ++run)
                finished = RunOnce(run == 0, kills < p.kills, log);
            if (HasFatalFailure()) return;
            VerifyRound();
            last = kills >= p.kills;
            if (!last) RetireRound();
        }
        Summary(round);
        if (p.requireMoments) {
            EXPECT_GT(killsDuringRewrite, 0) << "no kill hit a list rewrite";
            EXPECT_GT(killsBeforePresize + killsAfterProbe, 0)
                << "no kill hit a file's preparation";
        }
    }

    // ---- One run ----

    // Starts the worker and either kills it by a plan (true when it had finished
    // before the kill) or lets it finish (true).
    bool RunOnce(bool firstOfRound, bool mayKill, LogTail& log) {
        auto chance = [&](int percent) {
            return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
        };
        const bool alwaysWrite = chance(75);
        const bool fresh = chance(30);
        const bool tests = chance(25);
        log.SkipToEnd();
        WorkerProcess worker;
        if (!worker.Start(
                SOAK_WORKER,
                {"KOVAL_SOAK_ORDERS=" + ordersPath.toStdString(),
                 std::string("KOVAL_SOAK_LIST_WRITES=") + (alwaysWrite ? "always" : "normal"),
                 std::string("KOVAL_SOAK_RESUME=") + (fresh ? "0" : "1"),
                 std::string("KOVAL_SOAK_TEST_DOWNLOADS=") + (tests ? "1" : "0")},
                stderrPath.toStdString())) {
            ADD_FAILURE() << "cannot start " << SOAK_WORKER;
            return true;
        }
        ++runs;
        auto start = worker.Started();
        if (firstOfRound) {
            // The orders are stored before READY: kills come after it, so every record
            // of the round is whole from then on.
            std::string ready;
            if (!worker.WaitForLine("READY ", 60000, &ready)) {
                ADD_FAILURE() << "no READY from the worker: " << worker.Output() << StderrTail();
                return true;
            }
            std::istringstream in(ready.substr(6));
            int stored = 0;
            in >> stored;
            std::getline(in >> std::ws, folder);
            EXPECT_GT(stored, 0);
            start = Clock::now();
            readySeen = true;
        }
        if (!mayKill) {
            const bool ended = worker.WaitForEnd(p.finishTimeoutMs);
            EXPECT_TRUE(ended) << "the last run did not finish" << StderrTail();
            EXPECT_EQ(worker.ExitStatus(), 0) << StderrTail();
            if (!ended || worker.ExitStatus() != 0) return true;
            CheckList("after the last run", true);
            return true;
        }

        QStringList missing;
        for (const SoakOrder& o : orders)
            for (const SoakFile& f : o.files)
                if (!QFileInfo::exists(LocalPathOf(o, f))) missing << LocalPathOf(o, f);
        const KillPlan plan = ChoosePlan(rng, !missing.isEmpty());
        std::vector<std::string> lines;
        bool fired = plan.pattern.empty() && !plan.onCreate;
        QString appeared;
        if (plan.onCreate) {
            // Kills as soon as one of the missing files exists: between its creation
            // and its pre-sizing, when it comes quick enough.
            std::vector<QByteArray> paths;
            for (const QString& m : missing) paths.push_back(QFile::encodeName(m));
            const auto giveUp = start + std::chrono::seconds(5);
            while (!fired && !worker.Ended() && Clock::now() < giveUp) {
                struct stat st {};
                for (size_t i = 0; i < paths.size() && !fired; ++i)
                    if (::stat(paths[i].constData(), &st) == 0) {
                        fired = true;
                        appeared = missing[static_cast<qsizetype>(i)];
                    }
                if (!fired) std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        } else if (!fired) {
            // Polls the log closely so the kill follows the line by well under a
            // millisecond plus the plan's delay; a line that never comes ends the run
            // after 5 s all the same.
            const auto giveUp = start + std::chrono::seconds(5);
            int seen = 0;
            size_t checked = 0;
            while (!worker.Ended() && Clock::now() < giveUp) {
                log.Read(lines);
                for (; checked < lines.size(); ++checked)
                    if (lines[checked].rfind(plan.pattern, 0) == 0) ++seen;
                if (seen >= plan.occurrence) {
                    fired = true;
                    start = Clock::now();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        const auto due = start + std::chrono::microseconds(plan.delayUs);
        while (!worker.Ended() && Clock::now() < due)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(due - Clock::now(), std::chrono::microseconds(500)));
        const bool rewriting = !worker.Ended() && RewritingList(worker.Pid(), listFolder);
        if (!worker.Kill()) {
            // It finished the round before the kill.
            EXPECT_EQ(worker.ExitStatus(), 0) << worker.Output() << StderrTail();
            if (worker.ExitStatus() != 0) return true;
            CheckList("after a run that finished", true);
            return true;
        }
        ++kills;
        ++byPlan[fired ? plan.name : "after a log line that did not come"];
        if (alwaysWrite) ++killsWithListWrites;
        if (rewriting) ++killsDuringRewrite;
        if (!appeared.isEmpty()) {
            for (const SoakOrder& o : orders)
                for (const SoakFile& f : o.files)
                    if (LocalPathOf(o, f) == appeared && QFileInfo(appeared).size() < f.size)
                        ++killsBeforePresize;
        }
        // A run that got as far as READY stored nothing: the list kept every key.
        std::string ready;
        if (!firstOfRound && worker.WaitForLine("READY ", 0, &ready)) {
            EXPECT_EQ(ready.rfind("READY 0 ", 0), 0u)
                << "kill " << kills << ": the list lost keys of an order: " << ready;
        }
        log.Read(lines);
        if (!lines.empty() && lines.back().rfind("**Content-Length: ", 0) == 0) ++killsAfterProbe;
        if (verbose)
            std::cout << "[ soak     ] kill " << kills << " (" << plan.name << ", " << plan.delayUs
                      << " us" << (alwaysWrite ? ", list written always" : "")
                      << (fresh ? ", fresh starts" : "") << (tests ? ", test downloads" : "")
                      << (rewriting ? ", list being rewritten" : "") << "): last log line \""
                      << (lines.empty() ? "" : lines.back()) << "\"" << std::endl;
        CheckList(("after kill " + std::to_string(kills) + " (" + plan.name + ")").c_str(), false);
        return false;
    }

    // ---- Checks of the list and the files ----

    QString LocalPathOf(const SoakOrder& o, const SoakFile& f) const {
        return QString::fromStdString(folder) + QLatin1Char('/') + o.title + QLatin1Char('/') +
               f.LocalName();
    }

    void CheckList(const char* when, bool final) {
        QStringList problems;
        const QByteArray bytes = ReadFile(listPath);
        if (bytes.isEmpty()) problems << QStringLiteral("the list file is missing or empty");
        if (bytes.contains('\0')) problems << QStringLiteral("the list holds a NUL byte");
        if (!bytes.endsWith("\r\n")) problems << QStringLiteral("the list does not end with CR LF");
        if (bytes.count('\n') != bytes.count("\r\n"))
            problems << QStringLiteral("the list has a line end without CR");

        CIniEx ini;
        if (!ini.OpenIniFile(listPath)) problems << QStringLiteral("the list cannot be read");
        QStringList sections;
        ini.GetSectionNames(sections);

        // The list's own section.
        if (!IsDecimal(ini.GetValue(listkey::General, listkey::Date)))
            problems << QStringLiteral("General/Date missing or malformed");
        const QString current = ini.GetValue(listkey::General, listkey::Current);
        bool currentKnown = current.isEmpty();
        for (const SoakOrder& o : orders) currentKnown = currentKnown || o.id == current;
        if (!currentKnown) problems << QStringLiteral("General/Current is %1").arg(current);

        // The finished records that every rewrite carries along stay exactly as they were.
        for (const auto& [id, keys] : archive) {
            QStringList names;
            ini.GetKeyNames(id, names);
            if (names.size() != static_cast<qsizetype>(keys.size()))
                problems
                    << QStringLiteral("archive record %1 has %2 keys").arg(id).arg(names.size());
            for (const auto& [key, value] : keys)
                if (ini.GetValue(id, key, QStringLiteral("<missing>")) != value)
                    problems << QStringLiteral("archive record %1: %2 changed").arg(id, key);
        }

        // Records of earlier rounds (their films removed) go at the next start.
        for (const QString& id : retired)
            if (sections.contains(id) && readySeen)
                problems << QStringLiteral("the clean-up left the finished record %1").arg(id);

        std::set<QString> known{listkey::General};
        for (const auto& entry : archive) known.insert(entry.first);
        for (const QString& id : retired) known.insert(id);
        for (const SoakOrder& o : orders) {
            known.insert(o.id);
            if (!sections.contains(o.id))
                problems << QStringLiteral("record %1 is missing").arg(o.id);
            else
                CheckRecord(ini, o, final, problems);
        }
        for (const QString& s : sections)
            if (!known.count(s)) problems << QStringLiteral("unexpected record %1").arg(s);

        // A rewrite cut short may leave its temporary file beside the list.
        const QStringList beside =
            QDir(QFileInfo(listPath).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : beside)
            if (name != QFileInfo(listPath).fileName()) leftovers.insert(name);

        if (!problems.isEmpty()) KeepFolder();
        ASSERT_TRUE(problems.isEmpty()) << "seed " << seed << ", " << when << ":\n  "
                                        << problems.join(QStringLiteral("\n  ")).toStdString()
                                        << "\n(files kept in " << Folder().toStdString() << ")";
    }

    void CheckRecord(const CIniEx& ini, const SoakOrder& o, bool final, QStringList& problems) {
        auto problem = [&](const QString& text) { problems << o.id + QStringLiteral(": ") + text; };
        auto expect = [&](const QString& key, const QString& value) {
            const QString stored = ini.GetValue(o.id, key, QStringLiteral("<missing>"));
            if (stored != value)
                problem(QStringLiteral("%1 is \"%2\", not \"%3\"").arg(key, stored, value));
        };
        expect(listkey::Date, QString::number(o.date));
        expect(listkey::LocalPath, QString::fromStdString(folder));
        expect(listkey::Title, o.title);

        std::set<QString> allowed{listkey::Date, listkey::LocalPath, listkey::Title,
                                  listkey::Progress};
        for (const SoakFile& f : o.files) {
            const QString file = listkey::FileKey(f.n);
            expect(file, QString::fromStdString(server.Url(f.paths[0])));
            allowed.insert(file);
            for (size_t m = 1; m < f.paths.size(); ++m) {
                const QString alt = listkey::AlternativeKey(f.n, static_cast<int>(m));
                expect(alt, QString::fromStdString(server.Url(f.paths[m])));
                allowed.insert(alt);
            }
            allowed.insert(listkey::SizeKey(f.n));
            allowed.insert(listkey::PositionKey(f.n));
        }
        QStringList keys;
        ini.GetKeyNames(o.id, keys);
        for (const QString& key : keys)
            if (!allowed.count(key)) problem(QStringLiteral("unexpected key %1").arg(key));

        // A per cent with two places; "-1.00" while a test download runs.
        const QString progress = ini.GetValue(o.id, listkey::Progress);
        static const QRegularExpression twoPlaces(QStringLiteral("^\\d{1,3}\\.\\d\\d$"));
        if (!progress.isEmpty() && progress != QLatin1String("-1.00") &&
            (!twoPlaces.match(progress).hasMatch() || progress.toDouble() > 100.0))
            problem(QStringLiteral("Progress \"%1\" is malformed").arg(progress));
        const bool complete = progress == QLatin1String("100.00");
        if (final && !complete)
            problem(QStringLiteral("not complete: Progress \"%1\"").arg(progress));

        for (const SoakFile& f : o.files) {
            const QString size = ini.GetValue(o.id, listkey::SizeKey(f.n));
            const QString position = ini.GetValue(o.id, listkey::PositionKey(f.n));
            if (!size.isEmpty() && size != QString::number(f.size))
                problem(QStringLiteral("Size%1 is \"%2\", not %3").arg(f.n).arg(size).arg(f.size));
            const QString local = LocalPathOf(o, f);
            const QFileInfo info(local);
            if (!final && info.exists() && info.size() < f.size) ++filesShortOfTheirSize;
            if (position.isEmpty()) {
                if (complete) problem(QStringLiteral("complete without Position%1").arg(f.n));
                continue;
            }
            const int64_t at = position.toLongLong();
            if (!IsDecimal(position) || at > f.size || (at % kBlock != 0 && at != f.size)) {
                problem(QStringLiteral("Position%1 \"%2\" is malformed").arg(f.n).arg(position));
                continue;
            }
            if (complete && at != f.size)
                problem(QStringLiteral("complete with Position%1 %2 of %3")
                            .arg(f.n)
                            .arg(at)
                            .arg(f.size));
            // The bytes the list counts as on disk are on disk, and right. (Position 0
            // is stored before the file is made.)
            const int64_t bad = at > 0 ? FaultServer::FileMismatch(local.toStdString(), at) : -1;
            if (bad >= 0 && !info.exists())
                problem(QStringLiteral("%1 is missing, but Position%2 is %3")
                            .arg(f.LocalName())
                            .arg(f.n)
                            .arg(at));
            else if (bad >= 0)
                problem(QStringLiteral("%1 (%2 bytes): byte %3 differs from the source, but "
                                       "Position%4 is %5")
                            .arg(f.LocalName())
                            .arg(info.size())
                            .arg(bad)
                            .arg(f.n)
                            .arg(at));
        }
    }

    // Every file of the round is the source, byte for byte.
    void VerifyRound() {
        for (const SoakOrder& o : orders) {
            for (const SoakFile& f : o.files) {
                const QString local = LocalPathOf(o, f);
                EXPECT_EQ(QFileInfo(local).size(), f.size) << local.toStdString();
                EXPECT_EQ(FileSha256(local).toHex().toStdString(),
                          SourceSha256(f.size).toHex().toStdString())
                    << "seed " << seed << ": " << local.toStdString();
                bytesVerified += f.size;
                ++filesVerified;
            }
        }
    }

    // The round's films go; the next start's clean-up drops their records.
    void RetireRound() {
        for (const SoakOrder& o : orders) {
            QDir(QString::fromStdString(folder) + QLatin1Char('/') + o.title).removeRecursively();
            retired << o.id;
        }
        readySeen = false;
    }

    // ---- Set-up ----

    // Finished records whose film exists, written into the list before the first start.
    void SeedArchive() {
        const QString root = Path(QStringLiteral("archive"));
        WriteFile(root + QStringLiteral("/Archive/film.wmv"), QByteArray(4096, 'a'));
        QByteArray bytes;
        for (int i = 0; i < p.archiveRecords; ++i) {
            const QString id = QStringLiteral("arch%1").arg(i, 4, 10, QLatin1Char('0'));
            std::map<QString, QString>& keys = archive[id];
            keys[listkey::Date] = QString::number(1000000 + i);
            keys[listkey::LocalPath] = root;
            keys[listkey::Title] = QStringLiteral("Archive");
            keys[listkey::FileKey(1)] = QStringLiteral("http://127.0.0.1:1/archive/film.wmv");
            keys[listkey::SizeKey(1)] = QStringLiteral("4096");
            keys[listkey::PositionKey(1)] = QStringLiteral("4096");
            keys[listkey::Progress] = QStringLiteral("100.00");
            keys[listkey::Description] =
                QStringLiteral("Film %1 of the archive. ").arg(i).repeated(8);
            bytes += "[" + id.toLatin1() + "]\r\n";
            for (const auto& [key, value] : keys)
                bytes += key.toLatin1() + "=" + value.toLatin1() + "\r\n";
        }
        WriteFile(listPath, bytes);
    }

    void WriteOrders() {
        QJsonArray list;
        for (const SoakOrder& o : orders) {
            QJsonArray files;
            for (const SoakFile& f : o.files) {
                QJsonArray addresses;
                for (const std::string& path : f.paths)
                    addresses.append(QString::fromStdString(server.Url(path)));
                files.append(QJsonObject{{QStringLiteral("n"), f.n},
                                         {QStringLiteral("addresses"), addresses}});
            }
            list.append(QJsonObject{{QStringLiteral("id"), o.id},
                                    {QStringLiteral("title"), o.title},
                                    {QStringLiteral("date"), o.date},
                                    {QStringLiteral("files"), files}});
        }
        WriteFile(ordersPath,
                  QJsonDocument(QJsonObject{{QStringLiteral("orders"), list}}).toJson());
    }

    std::string StderrTail() const {
        const QByteArray text = ReadFile(stderrPath);
        return "\nworker stderr (end):\n" + text.right(2000).toStdString();
    }

    void Summary(int rounds) {
        std::cout << "[ soak     ] seed " << seed << ": " << kills << " kills in " << runs
                  << " runs, " << rounds << " rounds, " << filesVerified << " files ("
                  << bytesVerified / MiB << " MiB) byte-exact\n";
        for (const auto& [name, count] : byPlan)
            std::cout << "[ soak     ]   " << count << " kills " << name << "\n";
        std::cout << "[ soak     ]   " << killsWithListWrites
                  << " kills in runs that rewrote the list on every update\n"
                  << "[ soak     ]   " << killsDuringRewrite
                  << " kills while a list rewrite was under way\n"
                  << "[ soak     ]   " << killsAfterProbe
                  << " kills with a probe as the last log line (sizing, pre-sizing)\n"
                  << "[ soak     ]   " << killsBeforePresize
                  << " kills between a file's creation and its pre-sizing\n"
                  << "[ soak     ]   " << filesShortOfTheirSize
                  << " files seen shorter than their size after a kill\n"
                  << "[ soak     ]   " << leftovers.size()
                  << " temporary files of interrupted rewrites left beside the list" << std::endl;
        RecordProperty("kills", kills);
        RecordProperty("kills_during_rewrite", killsDuringRewrite);
        RecordProperty("kills_before_presizing", killsBeforePresize);
        RecordProperty("runs", runs);
        RecordProperty("rounds", rounds);
        RecordProperty("bytes_verified", std::to_string(bytesVerified));
    }

    FaultServer server;
    SoakParams p{};
    unsigned seed = 0;
    std::mt19937 rng;
    QString listPath, ordersPath, stderrPath;
    std::string listFolder;
    std::string folder;  // the download folder, as the worker reports it
    std::vector<SoakOrder> orders;
    std::map<QString, std::map<QString, QString>> archive;
    QStringList retired;
    bool readySeen = false;
    bool verbose = false;

    int kills = 0, runs = 0, killsWithListWrites = 0, killsAfterProbe = 0;
    int filesShortOfTheirSize = 0, filesVerified = 0;
    std::set<QString> leftovers;
    int killsDuringRewrite = 0, killsBeforePresize = 0;
    int64_t bytesVerified = 0;
    std::map<std::string, int> byPlan;
};

#ifndef KOVAL_SOAK_LONG
// The short soak of the default suite: a few kills over small films.
TEST_F(CrashSoak, KilledAndRestartedLosesNothing) {
    Run({.kills = 10,
         .archiveRecords = 50,
         .filmMiB = {1, 2, 3},
         .rateMiB = {2, 3, 4},
         .probeOnlyFilm = 256 * KiB,
         .finishTimeoutMs = 120000,
         .requireMoments = false});
}
#else
// The long soak (CTest label "soak"): at least a hundred kills over films of a few MiB
// up to tens of MiB.
TEST_F(CrashSoak, HundredsOfKillsLoseNothing) {
    Run({.kills = 120,
         .archiveRecords = 200,
         .filmMiB = {3, 8, 20},
         .rateMiB = {3, 6, 10},
         .probeOnlyFilm = 1 * MiB,
         .finishTimeoutMs = 240000,
         .requireMoments = true});
}
#endif
