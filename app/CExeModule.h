#pragma once
// Lifetime of the automation server: outstanding client locks, the shutdown
// event and the monitor thread that ends the main loop once the program is idle.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class CExeModule {
public:
    static constexpr int kInfinite = -1;

    CExeModule() = default;
    ~CExeModule();

    // Records the calling thread as the main thread.
    void Init();
    std::thread::id MainThread() const { return m_mainThread; }

    long Lock();
    // Drops one lock; at zero the module becomes active and signals shutdown.
    long Unlock();
    long LockCount() const { return m_lockCount.load(); }

    void SetIdleTimeout(int ms) { m_idleTimeout.store(ms); }
    int IdleTimeout() const { return m_idleTimeout.load(); }

    // Starts the monitor; postQuit runs on the monitor thread when it ends the
    // program and must post the quit request to the main thread.
    bool StartMonitor(std::function<void()> postQuit);
    // Signals the shutdown event (auto-reset).
    void SignalShutdown();
    // Ends and joins a monitor that is still waiting (process exit).
    void Terminate();
    // How many times the monitor has begun waiting for the event: tests see from it
    // that a signal was taken and the monitor waits again.
    int WaitsBegun() const { return m_waitsBegun.load(); }

private:
    void MonitorShutdown();
    // Waits for the event; timeoutMs < 0 waits without limit. True when signalled.
    bool WaitEvent(int timeoutMs);

    std::thread::id m_mainThread;
    std::atomic<long> m_lockCount{0};
    std::atomic<bool> m_activity{false};
    std::atomic<int> m_idleTimeout{kInfinite};

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
    std::atomic<int> m_waitsBegun{0};
    std::atomic<bool> m_terminate{false};
    std::thread m_monitor;
    std::function<void()> m_postQuit;
};
