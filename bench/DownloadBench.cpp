// One file fetched from a loopback HTTP server into a memory-backed folder, by
// cDownloadFile and by the curl command line: throughput and CPU time of each.
//
//   download_bench [--size-mib=N] [--folder=DIR] [benchmark options]
//
// N defaults to 128 (use 1024 for the 1 GiB run); DIR defaults to /dev/shm (tmpfs).
#include <benchmark/benchmark.h>

#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "download/cDownloadFile.h"
#include "tests/support/FaultServer.h"

namespace {

// 128 MiB unless --size-mib replaces it, e.g. 1024 << 20 for 1 GiB.
int64_t g_size = 128LL << 20;
std::string g_folder;
FaultServer* g_server = nullptr;
const std::string kPath = "/film.wmv";

// Every run of each side, for the medians printed at the end.
struct Figures {
    std::vector<double> seconds;
    std::vector<double> cpu;
};
// Each benchmark appends to its own side; main reads both only after all benchmarks have run.
Figures g_ours, g_curl;

// Counts what the transfer reports; the download thread does little more per block.
class CountingOwner : public IDownloadOwner {
public:
    bool StopRequested() const override { return false; }
    QString VtiId() const override { return QStringLiteral("bench"); }
    bool HeaderLoaded() const override { return header; }
    void ReportHeaderLoaded() override { header = true; }
    void SetSpeedBase(int64_t) override {}
    void ReportCompletion() override {}
    // The reported counts are summed so the loop can check afterwards that the whole file arrived.
    void OnByteWritten(int32_t, int64_t count, bool) override { bytes += count; }
    void PostAddressError(ExceptionPtr) override {}
    void PostSizeChanged(std::unique_ptr<FileSizeRecord>) override {}

    bool header = false;
    int64_t bytes = 0;
};

double MiBPerSecond(double seconds) {
    return bench::MiBPerSecond(g_size, seconds);
}

// With manual time the benchmark reports the wall time measured here instead of its own timing of
// the loop body.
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
        // The previous copy is removed so every iteration starts without a file at the target.
        std::filesystem::remove(target);
        CountingOwner owner;
        FileInfo file;
        file.n = 1;
        file.addresses = {QString::fromStdString(g_server->Url(kPath))};
        const auto start = std::chrono::steady_clock::now();
        // Only the CPU time of the calling thread is counted: the thread that runs
        // PrepaireDownload and DoTheDownload.
        const double cpu = bench::ThreadCpuSeconds();
        {
            cDownloadFile d(owner, file, QString::fromStdString(g_folder), false);
            // Both steps must return 1; any other value ends the benchmark with an error.
            if (d.PrepaireDownload() != 1 || d.DoTheDownload() != 1) {
                state.SkipWithError("download failed");
                return;
            }
        }
        const double used = bench::ThreadCpuSeconds() - cpu;
        Record(state, g_ours,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
               used);
        // A short run has already been recorded; it is only flagged.
        if (owner.bytes != g_size) state.SkipWithError("short download");
    }
}

void BM_CurlCommandLine(benchmark::State& state) {
    const std::string target = g_folder + "/curl.wmv";
    const std::string url = g_server->Url(kPath);
    for (auto _ : state) {
        std::filesystem::remove(target);
        const bench::ChildUsage curl = bench::RunCurl(url, target);
        if (!curl.ok) {
            state.SkipWithError("curl failed");
            return;
        }
        Record(state, g_curl, curl.seconds, curl.cpuSeconds);
        // The size on disk is checked against what the server served, so curl is held to the same
        // test as cDownloadFile.
        if (static_cast<int64_t>(std::filesystem::file_size(target)) != g_size)
            state.SkipWithError("short download");
    }
}

// Each run is a single long transfer; repetitions requested through the benchmark options call
// these functions again and add to the figures.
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
    g_folder = bench::MakePrivateFolder(g_folder);
    if (g_folder.empty()) return 1;

    FaultServer server;
    // The server serves g_size bytes at the path, and g_server is set before any benchmark
    // function runs.
    server.Serve(kPath, FaultServer::Route{.size = g_size});
    g_server = &server;
    std::printf("File: %lld MiB from %s into %s\n", static_cast<long long>(g_size >> 20),
                server.Url(kPath).c_str(), g_folder.c_str());

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.Stop();
    std::filesystem::remove_all(g_folder);

    // The throughput ratio is curl's time over ours, so above 1 means cDownloadFile was faster;
    // the CPU ratio is ours over curl's, so above 1 means it used more CPU.
    const double oursTime = bench::Median(g_ours.seconds), curlTime = bench::Median(g_curl.seconds);
    const double oursCpu = bench::Median(g_ours.cpu), curlCpu = bench::Median(g_curl.cpu);
    // The medians are printed only when both sides recorded runs, since Median of an empty list is
    // 0.
    if (oursTime > 0 && curlTime > 0) {
        std::printf("Medians: cDownloadFile %.0f MiB/s, %.2f s CPU; curl %.0f MiB/s, %.2f s CPU\n",
                    MiBPerSecond(oursTime), oursCpu, MiBPerSecond(curlTime), curlCpu);
        std::printf("Ratio cDownloadFile / curl: throughput %.2f, CPU time %.2f\n",
                    curlTime / oursTime, curlCpu > 0 ? oursCpu / curlCpu : 0.0);
    }
    return 0;
}
