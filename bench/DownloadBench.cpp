// One file fetched from a loopback HTTP server into a memory-backed folder, by
// cDownloadFile and by the curl command line: throughput and CPU time of each.
//
//   download_bench [--size-mib=N] [--folder=DIR] [benchmark options]
//
// N defaults to 128 (use 1024 for the 1 GiB run); DIR defaults to /dev/shm (tmpfs).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/PartnerConfig.h"
#include "download/cDownloadFile.h"
#include "tests/support/FaultServer.h"

namespace {

int64_t g_size = 128LL << 20;
std::string g_folder;
FaultServer* g_server = nullptr;
const std::string kPath = "/film.wmv";

// Every run of each side, for the medians printed at the end.
struct Figures {
    std::vector<double> seconds;
    std::vector<double> cpu;
};
Figures g_ours, g_curl;

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Counts what the transfer reports; the download thread does little more per block.
class CountingOwner : public IDownloadOwner {
public:
    bool StopRequested() const override { return false; }
    QString VtiId() const override { return QStringLiteral("bench"); }
    bool HeaderLoaded() const override { return header; }
    void ReportHeaderLoaded() override { header = true; }
    void SetSpeedBase(int64_t) override {}
    void ReportCompletion() override {}
    void OnByteWritten(int32_t, int64_t count, bool) override { bytes += count; }
    void PostAddressError(ExceptionPtr) override {}
    void PostSizeChanged(std::unique_ptr<FileSizeRecord>) override {}

    bool header = false;
    int64_t bytes = 0;
};

double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

double MiBPerSecond(double seconds) {
    return static_cast<double>(g_size) / (1 << 20) / seconds;
}

void Record(benchmark::State& state, Figures& f, double seconds, double cpu) {
    f.seconds.push_back(seconds);
    f.cpu.push_back(cpu);
    state.SetIterationTime(seconds);
    state.SetBytesProcessed(g_size);
    state.counters["MiB/s"] = MiBPerSecond(seconds);
    state.counters["cpu_s"] = cpu;
}

void BM_cDownloadFile(benchmark::State& state) {
    const std::string target = g_folder + "/film.wmv";
    for (auto _ : state) {
        std::filesystem::remove(target);
        CountingOwner owner;
        FileInfo file;
        file.n = 1;
        file.addresses = {QString::fromStdString(g_server->Url(kPath))};
        const auto start = std::chrono::steady_clock::now();
        const double cpu = ThreadCpu();
        {
            cDownloadFile d(owner, file, QString::fromStdString(g_folder), false);
            if (d.PrepaireDownload() != 1 || d.DoTheDownload() != 1) {
                state.SkipWithError("download failed");
                return;
            }
        }
        const double used = ThreadCpu() - cpu;
        Record(state, g_ours,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
               used);
        if (owner.bytes != g_size) state.SkipWithError("short download");
    }
}

void BM_CurlCommandLine(benchmark::State& state) {
    const std::string target = g_folder + "/curl.wmv";
    const std::string url = g_server->Url(kPath);
    for (auto _ : state) {
        std::filesystem::remove(target);
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("curl", "curl", "--silent", "--show-error", "--fail", "--noproxy", "*",
                   "--output", target.c_str(), url.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        Record(state, g_curl,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
               Seconds(usage.ru_utime) + Seconds(usage.ru_stime));
        if (static_cast<int64_t>(std::filesystem::file_size(target)) != g_size)
            state.SkipWithError("short download");
    }
}

BENCHMARK(BM_cDownloadFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlCommandLine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Takes our own options out of argv.
void ParseOptions(int& argc, char** argv) {
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size-mib=", 11) == 0)
            g_size = std::atoll(argv[i] + 11) << 20;
        else if (std::strncmp(argv[i], "--folder=", 9) == 0)
            g_folder = argv[i] + 9;
        else
            argv[out++] = argv[i];
    }
    argc = out;
}

}  // namespace

int main(int argc, char** argv) {
    ParseOptions(argc, argv);
    benchmark::Initialize(&argc, argv);

    // A private folder on the memory-backed filesystem; the program's log goes there too.
    std::string base = g_folder;
    if (base.empty())
        base = std::filesystem::is_directory("/dev/shm")
                   ? "/dev/shm"
                   : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/koval-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    g_folder = pattern;
    setenv("TMPDIR", g_folder.c_str(), 1);
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    const std::string ini = g_folder + "/partner.ini";
    if (FILE* f = std::fopen(ini.c_str(), "w")) {
        std::fputs("[Partner]\nDownloadHost=127.0.0.1\n", f);
        std::fclose(f);
    }
    setenv("KOVAL_PARTNER_INI", ini.c_str(), 1);
    PartnerConfig::Reload();

    FaultServer server;
    server.Serve(kPath, FaultServer::Route{.size = g_size});
    g_server = &server;
    std::printf("File: %lld MiB from %s into %s\n", static_cast<long long>(g_size >> 20),
                server.Url(kPath).c_str(), g_folder.c_str());

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.Stop();
    std::filesystem::remove_all(g_folder);

    const double oursTime = Median(g_ours.seconds), curlTime = Median(g_curl.seconds);
    const double oursCpu = Median(g_ours.cpu), curlCpu = Median(g_curl.cpu);
    if (oursTime > 0 && curlTime > 0) {
        std::printf("Medians: cDownloadFile %.0f MiB/s, %.2f s CPU; curl %.0f MiB/s, %.2f s CPU\n",
                    MiBPerSecond(oursTime), oursCpu, MiBPerSecond(curlTime), curlCpu);
        std::printf("Ratio cDownloadFile / curl: throughput %.2f, CPU time %.2f\n",
                    curlTime / oursTime, curlCpu > 0 ? oursCpu / curlCpu : 0.0);
    }
    return 0;
}
