#pragma once
// A worker on a thread of its own that keeps itself alive until its work ends,
// with a waitable "ended" event the manager can wait on with a time-out, a stop
// request, and a join so that no worker runs code of ours after its owner is gone.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/base/WorkerNotice.h"

// Manual-reset event set when a worker has ended.
class ThreadDone {
public:
    void Set();
    bool IsSet() const;
    // Waits up to timeoutMs (negative: without limit); true when set.
    bool Wait(int timeoutMs) const;
    // Waits until every event is set or the time-out passes; true when all are set.
    static bool WaitAll(const std::vector<std::shared_ptr<ThreadDone>>& events, int timeoutMs);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_set = false;
};

class WorkerThread : public std::enable_shared_from_this<WorkerThread> {
public:
    WorkerThread();
    // Joins the thread, unless the last reference goes on the worker's own thread
    // (then the thread only has its own end left to run).
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs Run() on a new thread. The object lives at least until Run() returns.
    void Start();
    // Asks the work to end soon; a worker whose work cannot be cut short keeps the
    // default, which asks nothing.
    virtual void Stop() {}
    // Waits until the thread has ended; at once when it never started. Not from the
    // worker's own thread.
    void Join();
    // A process-unique number, posted with the worker's last notice.
    WorkerHandle Handle() const { return m_handle; }
    std::shared_ptr<ThreadDone> Done() const { return m_done; }

protected:
    virtual void Run() = 0;

private:
    WorkerHandle m_handle;
    std::shared_ptr<ThreadDone> m_done;
    std::mutex m_threadMutex;  // guards m_thread
    std::thread m_thread;
};
