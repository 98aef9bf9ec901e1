#pragma once
// The main-thread receiver of worker notices. Workers reach it only through a
// NotifyTarget, which drops notices (and frees their records) once the window
// is gone.
#include <QBasicTimer>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

#include "app/base/WorkerNotice.h"

class cMessageWindow;

// Thread-safe handle through which workers post notices.
class NotifyTarget {
public:
    // Posts a notice from the worker `sender`; false when the window is gone (the
    // record is freed). Progress notices are coalesced and paced: while one waits, or
    // while the window paces them, another is not posted; the window reads the latest
    // values itself.
    bool Post(int code, NoticeRecord record = {}, WorkerHandle sender = 0);
    // Delivers a notice and waits until the main thread has handled it, the window
    // has gone, or `abandon` (asked every few milliseconds) answers true; the notice
    // then stays queued. A stopped worker must not keep waiting: the main thread may
    // be waiting for it to end. Called on the main thread, it dispatches directly.
    bool Send(int code, NoticeRecord record = {}, const std::function<bool()>& abandon = {},
              WorkerHandle sender = 0);
    bool Alive() const;
    // Drops every later notice (the window is going, or its owner no longer
    // takes any).
    void Detach();

private:
    friend class cMessageWindow;
    mutable std::mutex m_mutex;
    cMessageWindow* m_window = nullptr;
    // With m_mutex: a progress notice waits or the window paces them; the record
    // changed since the window last read it.
    bool m_progressBusy = false;
    bool m_progressChanged = false;
};

class cMessageWindow : public QObject {
public:
    // The handler is not owned and must outlive the window.
    explicit cMessageWindow(IWorkerNotifyHandler& owner, QObject* parent = nullptr);
    ~cMessageWindow() override;

    // After the progress handler has run, it runs again at the earliest this much
    // later, however often the download thread reports; the latest values reach it
    // within this time.
    static constexpr int kProgressIntervalMs = 50;

    // The handle given to every worker.
    std::shared_ptr<NotifyTarget> Target() const { return m_target; }
    // Runs the handler of one notice from the worker `sender` (main thread), unless
    // the handler refuses it.
    void Dispatch(int code, NoticeRecord record, WorkerHandle sender = 0);
    // Replaces kProgressIntervalMs (tests).
    void SetProgressInterval(int ms);

protected:
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    // Hands a copy of the progress record to the handler, then paces the next one.
    void HandleProgress();

    IWorkerNotifyHandler& m_owner;
    std::shared_ptr<NotifyTarget> m_target;
    QBasicTimer m_progressTimer;
    int m_progressIntervalMs = kProgressIntervalMs;
};
