#pragma once
// The recommendations job's way to the library page: a report of six titles,
// delivered on the page's thread while the job waits, through a handle the page
// detaches when it goes, so the job never reaches a page that no longer exists.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <mutex>

// Number of the job's message (kept for logs and tools).
constexpr int WM_RECOMMENDATIONS = 2054;

// One recommended title: its picture (null when there is none) and identifier.
struct RecommendationSlot {
    QImage picture;
    QString vti_id;
};
constexpr int kRecommendationSlots = 6;
using RecommendationSlots = std::array<RecommendationSlot, kRecommendationSlots>;

// Status of a report.
enum RecommendationsStatus : int {
    kRecommendationsOk = 0,
    kRecommendationsFetchFailed = 1,
    kRecommendationsParseError = 2,
    kRecommendationsNoRoot = 3,
    kRecommendationsNoTitle = 4,
};

// The message's first parameter: the status in the low 16 bits, the mode in the high.
inline uint32_t RecommendationsParam(int status, int mode) {
    return (static_cast<uint32_t>(mode) << 16) | (static_cast<uint32_t>(status) & 0xFFFF);
}

class IRecommendationsReceiver {
public:
    virtual ~IRecommendationsReceiver() = default;
    // One report; the titles are valid only during the call (copy what is needed).
    virtual void OnRecommendations(int status, int mode, const RecommendationSlots& titles) = 0;
};

class RecommendationsTarget : public std::enable_shared_from_this<RecommendationsTarget> {
public:
    // The receiver runs on the thread of `context`; neither is owned. The receiver
    // calls Detach before it goes.
    RecommendationsTarget(QObject* context, IRecommendationsReceiver* receiver);

    bool Alive() const;
    void Detach();

    // Delivers a report and waits until the receiver has handled it. False when the
    // receiver is gone (before or while waiting) or `abandon` (asked every few
    // milliseconds) answered true. On the receiver's own thread it calls directly.
    bool Send(int status, int mode, const RecommendationSlots& titles,
              const std::function<bool()>& abandon = {});

private:
    // Runs the receiver on its thread; false when it is gone.
    bool Deliver(int status, int mode, const RecommendationSlots& titles);

    mutable std::mutex m_mutex;
    IRecommendationsReceiver* m_receiver;
    QPointer<QObject> m_context;
};
