/*
 * Provides measurement helpers for the benchmarks: the median of samples, a private working folder
 * whose partner configuration allows the loopback server, a fork/exec runner that times a child
 * and reads the kernel's accounting of it, and readers of this process's CPU time, voluntary
 * switches and resident memory. MakePrivateFolder changes process-wide environment variables and
 * reloads the partner configuration, so it has to run before code that reads them. The memory
 * readers parse /proc/self/status and report 0 when a field cannot be found.
 */
#include "bench/BenchSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/base/PartnerConfig.h"

namespace bench {

namespace {

double Seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

}  // namespace

// The vector is taken by value, so sorting leaves the caller's samples alone. For an even count
// the two middle values are averaged: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives (2 + 3) / 2 =
// 2.5.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string MakePrivateFolder(const std::string& requested) {
    std::string base = requested;
    if (base.empty())
        base = std::filesystem::is_directory("/dev/shm")
                   ? "/dev/shm"
                   : std::filesystem::temp_directory_path().string();
    // mkdtemp replaces the six X characters in place, so afterwards pattern holds the path of the
    // folder it created.
    std::string pattern = base + "/koval-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror(("mkdtemp " + pattern).c_str());
        return {};
    }
    // TMPDIR and the partner file both point into the new folder, and the proxy variables are
    // removed so that programs reading them do not send requests through a proxy.
    setenv("TMPDIR", pattern.c_str(), 1);
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    const std::string ini = pattern + "/partner.ini";
    FILE* f = std::fopen(ini.c_str(), "w");
    if (!f) {
        std::perror(ini.c_str());
        return {};
    }
    std::fputs("[Partner]\nDownloadHost=127.0.0.1\n", f);
    std::fclose(f);
    // The configuration is reloaded after the variable is set, so the partner settings already
    // loaded are read again with this file in place.
    setenv("KOVAL_PARTNER_INI", ini.c_str(), 1);
    PartnerConfig::Reload();
    return pattern;
}

ChildUsage RunChild(const std::vector<std::string>& args, bool captureOutput) {
    ChildUsage u;
    std::vector<char*> argv;
    // argv points into the strings of args, so args must live until the exec; the trailing null
    // ends the list for execvp.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe out of other children; the copy dup2 makes carries no such flag, so
    // the child's standard output survives the exec.
    if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) return u;

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec: the parent has threads.
        if (captureOutput) dup2(pipeFds[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        // Reached only when the exec fails: _exit with 127 leaves without running the parent's
        // atexit handlers or flushing its copied stdio buffers.
        _exit(127);
    }
    if (captureOutput) {
        // The parent closes its write end first; otherwise read would never see end of file while
        // the parent itself still held a writer.
        close(pipeFds[1]);
        // The output is drained before waiting, because a child that fills the pipe would block
        // and never exit.
        if (pid > 0) {
            char buffer[4096];
            for (;;) {
                const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                u.output.append(buffer, static_cast<size_t>(n));
            }
        }
        close(pipeFds[0]);
    }
    // After a failed fork the pipe ends are already closed, and the result keeps ok false and zero
    // figures.
    if (pid < 0) return u;
    rusage usage{};
    pid_t got;
    // wait4 is retried when interrupted; it also fills usage with the child's own resource counts.
    do got = wait4(pid, &u.status, 0, &usage);
    while (got < 0 && errno == EINTR);
    if (got != pid) return u;
    u.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    u.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    u.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    // A signal, or the 127 from a failed exec, leaves ok false.
    u.ok = WIFEXITED(u.status) && WEXITSTATUS(u.status) == 0;
    return u;
}

ChildUsage RunCurl(const std::string& url, const std::string& target) {
    return RunChild(
        {"curl", "--silent", "--show-error", "--fail", "--noproxy", "*", "--output", target, url});
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

long VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

namespace {

// Returns the first line's value that matches format, in MiB: "VmRSS: 204800 kB" gives 200. A
// missing file or field gives 0.
double StatusMiB(const char* format) {
    double kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, format, &kib) == 1) break;
        std::fclose(f);
    }
    return kib / 1024.0;
}

}  // namespace

double ResidentMiB() {
    return StatusMiB("VmRSS: %lf kB");
}
double PeakResidentMiB() {
    return StatusMiB("VmHWM: %lf kB");
}

bool ResetPeakResident() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// 1 << 20 bytes make a MiB, so 256 MiB in 2 s gives 128.
double MiBPerSecond(int64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / (1 << 20) / seconds : 0;
}

}  // namespace bench
