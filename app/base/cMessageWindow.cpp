#include "app/base/cMessageWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimerEvent>
#include <chrono>
#include <future>

namespace {

const QEvent::Type kNoticeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// How often a waiting sender looks whether it may stop waiting.
constexpr auto kSendPoll = std::chrono::milliseconds(10);

// A posted notice. It owns its record, so the record is freed whether or not the
// window handles it; a waiting sender is released when the event goes. The sender
// may have stopped waiting by then, so the event shares the promise.
class NoticeEvent : public QEvent {
public:
    NoticeEvent(int code, NoticeRecord record, WorkerHandle sender,
                std::shared_ptr<std::promise<void>> done = {})
        : QEvent(kNoticeEventType),
          code(code),
          record(std::move(record)),
          sender(sender),
          done(std::move(done)) {}
    ~NoticeEvent() override {
        if (done) done->set_value();
    }
    int code;
    NoticeRecord record;
    WorkerHandle sender;
    std::shared_ptr<std::promise<void>> done;
};

}  // namespace

SharedProgress& SharedProgress::Instance() {
    static SharedProgress instance;
    return instance;
}

bool NotifyTarget::Post(int code, NoticeRecord record, WorkerHandle sender) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_window) return false;
    if (code == kNoticeProgress) {
        if (m_progressBusy) {
            m_progressChanged = true;  // read when the window's pacing ends
            return true;
        }
        m_progressBusy = true;
    }
    QCoreApplication::postEvent(m_window, new NoticeEvent(code, std::move(record), sender));
    return true;
}

bool NotifyTarget::Send(int code, NoticeRecord record, const std::function<bool()>& abandon,
                        WorkerHandle sender) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> handled = done->get_future();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_window) return false;
    if (m_window->thread() == QThread::currentThread()) {
        // On the main thread the window cannot go away meanwhile.
        cMessageWindow* window = m_window;
        lock.unlock();
        window->Dispatch(code, std::move(record), sender);
        return true;
    }
    QCoreApplication::postEvent(m_window, new NoticeEvent(code, std::move(record), sender, done));
    lock.unlock();
    while (handled.wait_for(kSendPoll) != std::future_status::ready) {
        if (!Alive() || (abandon && abandon())) break;
    }
    return true;
}

bool NotifyTarget::Alive() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_window != nullptr;
}

void NotifyTarget::Detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_window = nullptr;
}

cMessageWindow::cMessageWindow(IWorkerNotifyHandler& owner, QObject* parent)
    : QObject(parent), m_owner(owner), m_target(std::make_shared<NotifyTarget>()) {
    m_target->m_window = this;
}

cMessageWindow::~cMessageWindow() {
    m_target->Detach();
    // Notices still queued are deleted with their records; waiting senders go on.
    QCoreApplication::removePostedEvents(this, kNoticeEventType);
}

bool cMessageWindow::event(QEvent* e) {
    {
        // Workers build and post notices with the target's lock held. Taking it here
        // orders this thread after them in a way thread checkers see too (Qt's own
        // queue lock orders them as well, but is invisible to them).
        std::lock_guard<std::mutex> lock(m_target->m_mutex);
    }
    if (e->type() != kNoticeEventType) return QObject::event(e);
    auto* notice = static_cast<NoticeEvent*>(e);
    Dispatch(notice->code, std::move(notice->record), notice->sender);
    return true;
}

void cMessageWindow::Dispatch(int code, NoticeRecord record, WorkerHandle sender) {
    // Progress reported before a notice is handled before it, as if every report had
    // been queued: an error or the thread's end never overtakes the last position.
    const auto* own = std::get_if<ProgressSnapshot>(&record);
    if (code != kNoticeProgress || own) {
        bool changed;
        {
            std::lock_guard<std::mutex> lock(m_target->m_mutex);
            changed = m_target->m_progressChanged;
        }
        if (changed) HandleProgress();
    }
    if (!m_owner.AcceptNotice(code, sender)) return;
    switch (code) {
        case kNoticeCompleted:
            m_owner.OnDownloadCompleted();
            break;
        case kNoticeMessage:
        case kNoticeStatus:
            if (auto* error = std::get_if<ExceptionPtr>(&record); error && *error) {
                if (code == kNoticeMessage)
                    m_owner.OnThreadMessage(std::move(*error));
                else
                    m_owner.OnThreadStatus(std::move(*error));
            }
            break;
        case kNoticeProgress:
            // A synchronous report carries its own values; the others read the latest.
            if (own)
                m_owner.OnProgress(*own);
            else
                HandleProgress();
            break;
        case kNoticeHeaderLoaded:
            m_owner.OnDrmInfo();
            break;
        case kNoticeEvent:
            if (auto* r = std::get_if<EventRecord>(&record)) m_owner.OnEvent(r->vti_id, r->code);
            break;
        case kNoticeLicence:
            if (auto* r = std::get_if<LicenceRecord>(&record))
                m_owner.OnLicenceState(r->vti_id, r->state);
            break;
        case kNoticeValues:
            if (auto* r = std::get_if<ValuesRecord>(&record))
                m_owner.SetDownloadValues(r->vti_id, r->values);
            break;
        case kNoticeSetSize:
            if (auto* r = std::get_if<SizeRecord>(&record))
                m_owner.OnSetSize(r->vti_id, r->n, r->size);
            break;
        case kNoticeThreadEnded:
            if (auto* h = std::get_if<WorkerHandle>(&record)) m_owner.OnThreadEnded(*h);
            break;
        default:
            break;  // unknown codes are ignored
    }
}

void cMessageWindow::HandleProgress() {
    {
        std::lock_guard<std::mutex> lock(m_target->m_mutex);
        m_target->m_progressBusy = true;
        m_target->m_progressChanged = false;
    }
    SharedProgress& shared = SharedProgress::Instance();
    // The lock guards the copy only: the download thread writes the record for every
    // block and must not wait while the list is updated.
    std::unique_lock<std::mutex> lock(shared.Mutex());
    const ProgressSnapshot copy = shared.Data();
    lock.unlock();
    m_owner.OnProgress(copy);
    // At full speed a block takes microseconds: without a pause the main thread would
    // spend its time waking up for progress nobody can see change.
    m_progressTimer.start(m_progressIntervalMs, this);
}

void cMessageWindow::timerEvent(QTimerEvent* e) {
    if (e->timerId() != m_progressTimer.timerId()) {
        QObject::timerEvent(e);
        return;
    }
    bool changed;
    {
        std::lock_guard<std::mutex> lock(m_target->m_mutex);
        changed = m_target->m_progressChanged;
        if (!changed) m_target->m_progressBusy = false;  // the next report posts again
    }
    if (changed) {
        HandleProgress();
    } else {
        m_progressTimer.stop();
    }
}

void cMessageWindow::SetProgressInterval(int ms) {
    m_progressIntervalMs = ms;
    if (m_progressTimer.isActive()) m_progressTimer.start(ms, this);
}
