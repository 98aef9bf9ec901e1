#pragma once
// The main-thread receiver of worker notices. Workers reach it only through a
// NotifyTarget, which drops notices (and frees their records) once the window
// is gone.
#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>

#include "app/WorkerNotice.h"

class cMessageWindow;

// Thread-safe handle through which workers post notices.
class NotifyTarget {
public:
    // Posts a notice; false when the window is gone (the record is freed).
    // Progress notices are coalesced: while one waits, another is not posted.
    bool Post(int code, NoticeRecord record = {});
    // Delivers a notice and waits until the main thread has handled it (or the
    // window has gone). Called on the main thread, it dispatches directly.
    bool Send(int code, NoticeRecord record = {});
    bool Alive() const;
    // Drops every later notice (the window is going, or its owner no longer
    // takes any).
    void Detach();

private:
    friend class cMessageWindow;
    mutable std::mutex m_mutex;
    cMessageWindow* m_window = nullptr;
    std::atomic<bool> m_progressPending{false};
};

class cMessageWindow : public QObject {
public:
    // The handler is not owned and must outlive the window.
    explicit cMessageWindow(IWorkerNotifyHandler& owner, QObject* parent = nullptr);
    ~cMessageWindow() override;

    // The handle given to every worker.
    std::shared_ptr<NotifyTarget> Target() const { return m_target; }
    // Runs the handler of one notice (main thread).
    void Dispatch(int code, NoticeRecord record);

protected:
    bool event(QEvent* e) override;

private:
    IWorkerNotifyHandler& m_owner;
    std::shared_ptr<NotifyTarget> m_target;
};
