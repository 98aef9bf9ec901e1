#include "online/RecommendationsTarget.h"

#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <condition_variable>

namespace {

std::mutex& HandoffMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

RecommendationsTarget::RecommendationsTarget(QObject* context, IRecommendationsReceiver* receiver)
    : m_receiver(receiver), m_context(context) {}

bool RecommendationsTarget::Alive() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_receiver != nullptr;
}

void RecommendationsTarget::Detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receiver = nullptr;
}

bool RecommendationsTarget::Deliver(int status, int mode, const RecommendationSlots& titles) {
    IRecommendationsReceiver* receiver;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        receiver = m_receiver;
    }
    // Detach happens on this same thread, so the receiver cannot go during the call.
    if (!receiver) return false;
    receiver->OnRecommendations(status, mode, titles);
    return true;
}

bool RecommendationsTarget::Send(int status, int mode, const RecommendationSlots& titles,
                                 const std::function<bool()>& abandon) {
    QObject* context;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_receiver) return false;
        context = m_context.data();
    }
    if (!context) return false;
    if (QThread::currentThread() == context->thread()) return Deliver(status, mode, titles);

    // The call owns a copy of the titles and the wait state, so a sender that stops
    // waiting leaves nothing behind that the call could reach.
    struct Call {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool delivered = false;
        RecommendationSlots titles;
    };
    auto call = std::make_shared<Call>();
    call->titles = titles;
    const std::shared_ptr<RecommendationsTarget> self = shared_from_this();
    // The call is built and queued with the hand-off lock held, and taken before it
    // reads what it carries: this orders the two threads in a way thread checkers
    // see (Qt's own queue lock orders them as well, but is invisible to them).
    std::unique_lock<std::mutex> handoff(HandoffMutex());
    const bool queued = QMetaObject::invokeMethod(
        context,
        [self, call, status, mode] {
            { const std::lock_guard<std::mutex> taken(HandoffMutex()); }
            const bool delivered = self->Deliver(status, mode, call->titles);
            std::lock_guard<std::mutex> lock(call->mutex);
            call->done = true;
            call->delivered = delivered;
            call->cv.notify_all();
        },
        Qt::QueuedConnection);
    handoff.unlock();
    if (!queued) return false;
    std::unique_lock<std::mutex> lock(call->mutex);
    while (!call->done) {
        call->cv.wait_for(lock, std::chrono::milliseconds(10));
        if (call->done) break;
        lock.unlock();
        const bool giveUp = !Alive() || (abandon && abandon());
        lock.lock();
        if (giveUp && !call->done) return false;
    }
    return call->delivered;
}
