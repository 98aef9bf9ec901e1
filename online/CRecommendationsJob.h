#pragma once
// The recommendations job: on a thread of its own, fetches the recommendations
// document, reads up to six titles with their pictures and reports each attempt
// to the library page; while the service cannot be reached it tries again, at
// most kRetries more times. It reports its end to the download manager like any
// worker.
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "app/base/WorkerThread.h"
#include "online/RecommendationsTarget.h"

class NotifyTarget;

class CRecommendationsJob : public WorkerThread {
public:
    // `manager` receives the end notice (may be null).
    CRecommendationsJob(QString url, int mode, std::shared_ptr<RecommendationsTarget> target,
                        std::shared_ptr<NotifyTarget> manager,
                        std::chrono::milliseconds retryDelay);

    // Reads a recommendations document into the titles: status 0, 2, 3 or 4. Each
    // picture address ("jpeg" written "jpg") goes to fetchPicture. Parse errors are
    // logged.
    using PictureFetcher = std::function<void(const QString& url, QImage& picture)>;
    static int ReadRecommendations(const QString& text, RecommendationSlots& titles,
                                   const PictureFetcher& fetchPicture);

protected:
    void Run() override;

private:
    // One attempt: fetch and read; status 0 to 4.
    int Attempt(RecommendationSlots& titles);

    QString m_url;
    int m_mode;
    std::shared_ptr<RecommendationsTarget> m_target;
    std::shared_ptr<NotifyTarget> m_manager;
    std::chrono::milliseconds m_retryDelay;
};
