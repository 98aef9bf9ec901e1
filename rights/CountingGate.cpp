/*
 * A bounded counting semaphore: Acquire waits on the condition variable until the count is
 * positive, and Release wakes one waiter after unlocking, never raising the count past its
 * maximum.
 */
#include "rights/CountingGate.h"

#include <chrono>

bool CountingGate::Acquire(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_count > 0; }))
        return false;
    --m_count;
    return true;
}

bool CountingGate::Release() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_count >= m_maximum) return false;
        ++m_count;
    }
    m_cv.notify_one();
    return true;
}

int CountingGate::Available() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}
