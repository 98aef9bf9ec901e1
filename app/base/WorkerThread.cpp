#include "app/base/WorkerThread.h"

#include <atomic>
#include <chrono>
#include <thread>

void ThreadDone::Set() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
    }
    m_cv.notify_all();
}

bool ThreadDone::IsSet() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

bool ThreadDone::Wait(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs < 0) {
        m_cv.wait(lock, [this] { return m_set; });
        return true;
    }
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; });
}

bool ThreadDone::WaitAll(const std::vector<std::shared_ptr<ThreadDone>>& events, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (const auto& e : events) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!e->Wait(timeoutMs < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, left.count()))))
            return false;
    }
    return true;
}

WorkerThread::WorkerThread() : m_done(std::make_shared<ThreadDone>()) {
    static std::atomic<WorkerHandle> next{1};
    m_handle = next++;
}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
    }
    Join();
}

void WorkerThread::Start() {
    std::shared_ptr<WorkerThread> self = shared_from_this();
    // The new thread may hold the last reference and run the destructor, which
    // reads m_thread: the lock orders that read after this assignment.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_thread = std::thread([self]() mutable {
        self->Run();
        const std::shared_ptr<ThreadDone> done = self->m_done;
        // The reference goes before the event is set: whoever waits for the event
        // may then hold the last one and join.
        self.reset();
        done->Set();
    });
}

void WorkerThread::Join() {
    std::unique_lock<std::mutex> lock(m_threadMutex);
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) return;
    std::thread thread = std::move(m_thread);
    lock.unlock();
    thread.join();
}
