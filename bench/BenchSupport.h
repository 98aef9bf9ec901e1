#pragma once
// Helpers shared by the transfer benchmarks: a private folder on tmpfs with a
// partner.ini that allows the loopback server, a child process measured with the
// kernel's own accounting (wait4), the curl command line as the peer, and medians.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Median of the values (0 for none).
double Median(std::vector<double> values);

// A fresh folder "<base>/koval-bench-XXXXXX" (base: /dev/shm when it exists, else the
// system's temporary folder), with a partner.ini allowing 127.0.0.1 as the download
// host. Points TMPDIR and KOVAL_PARTNER_INI there, clears proxies and reloads the
// partner configuration. Empty on failure (the reason is printed).
std::string MakePrivateFolder(const std::string& base);

// Resources of one child process as the kernel counted them.
struct ChildUsage {
    bool ok = false;        // exited normally with status 0
    int status = 0;         // wait status
    double seconds = 0;     // wall time from start to reaping
    double cpuSeconds = 0;  // user + system
    double peakMiB = 0;     // peak resident set (ru_maxrss)
    std::string output;     // its standard output, when captured
};

// Runs argv[0] (looked up in PATH) with the arguments and waits for it. With
// captureOutput its standard output is collected (stderr passes through).
ChildUsage RunChild(const std::vector<std::string>& argv, bool captureOutput = false);

// `curl -s -S -f --noproxy '*' -o target url`.
ChildUsage RunCurl(const std::string& url, const std::string& target);

// CPU time (user + system) of the calling thread / of the whole process, seconds.
double ThreadCpuSeconds();
double ProcessCpuSeconds();
// Times the threads of this process gave up the CPU to wait (ru_nvcsw).
long VoluntarySwitches();
// Resident set of this process now (VmRSS) and its peak (VmHWM), MiB; 0 when unknown.
double ResidentMiB();
double PeakResidentMiB();
// Restarts the peak (VmHWM) from the present resident set; false when the kernel
// refuses (/proc/self/clear_refs).
bool ResetPeakResident();

// MiB per second for `bytes` in `seconds` (0 when seconds is 0).
double MiBPerSecond(int64_t bytes, double seconds);

}  // namespace bench
