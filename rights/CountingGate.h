#pragma once
// A counting semaphore with a maximum: a release that would pass the maximum is
// refused, so extra releases cannot widen the gate.
#include <condition_variable>
#include <mutex>

class CountingGate {
public:
    explicit CountingGate(int maximum) : m_count(maximum), m_maximum(maximum) {}

    // Takes a place, waiting at most timeoutMs; false on time-out.
    bool Acquire(int timeoutMs);
    // Gives a place back; false (and nothing changes) when the gate is full.
    bool Release();
    int Available() const;
    int Maximum() const { return m_maximum; }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count;
    const int m_maximum;
};
