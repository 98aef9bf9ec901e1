/*
 * Counts client locks and runs a monitor thread that ends the program once it is idle. Unlock
 * reaching zero and SignalShutdown both set an auto-reset flag under m_mutex and wake m_cv.
 * MonitorShutdown, started by StartMonitor, waits for that flag through WaitEvent, then keeps
 * waiting while new signals arrive within the idle time-out. Terminate sets m_terminate, wakes the
 * waiter and joins the thread, so the destructor leaves no joinable monitor behind.
 */
#include "app/CExeModule.h"

CExeModule::~CExeModule() {
    Terminate();
}

void CExeModule::Init() {
    m_mainThread = std::this_thread::get_id();
}

long CExeModule::Lock() {
    return ++m_lockCount;
}

long CExeModule::Unlock() {
    const long count = --m_lockCount;
    if (count == 0) {
        m_activity = true;
        SignalShutdown();
    }
    return count;
}

bool CExeModule::StartMonitor(std::function<void()> postQuit) {
    // A call is refused while the thread has not been joined, so m_postQuit is not replaced under
    // a running monitor.
    if (m_monitor.joinable()) return false;
    m_postQuit = std::move(postQuit);
    m_monitor = std::thread([this] { MonitorShutdown(); });
    return true;
}

void CExeModule::SignalShutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    m_cv.notify_all();
}

void CExeModule::Terminate() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_terminate = true;
    }
    m_cv.notify_all();
    if (m_monitor.joinable()) m_monitor.join();
}

bool CExeModule::WaitEvent(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto ready = [this] { return m_signalled || m_terminate; };
    // Counted before the wait begins, so a test can see that the monitor has come back to wait.
    ++m_waitsBegun;
    if (timeoutMs < 0)
        m_cv.wait(lock, ready);
    else
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    // A timed wait that expired leaves m_signalled false and returns false; a signal is cleared by
    // the wait that reads it, so each signal is consumed once.
    const bool signalled = m_signalled;
    m_signalled = false;  // auto-reset
    return signalled;
}

void CExeModule::MonitorShutdown() {
    while (true) {
        WaitEvent(kInfinite);
        // Wait until a whole idle time-out passes without a new signal.
        bool signalled = true;
        while (signalled) {
            if (m_terminate) return;
            m_activity = false;
            signalled = WaitEvent(m_idleTimeout.load());
        }
        if (m_terminate) return;
        // m_activity is true here only when Unlock reached zero after the inner loop last cleared
        // it.
        if (!m_activity && m_lockCount.load() == 0) break;
        if (m_idleTimeout.load() == kInfinite) continue;
        // Clients that still hold locks are released by force.
        while (m_lockCount.load() > 0) Unlock();
        break;
    }
    if (m_postQuit) {
        m_postQuit();  // to the recorded main thread
        m_postQuit();  // and to the application's own thread (the same one)
    }
}
