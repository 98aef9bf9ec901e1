/*
 * Fetches the recommendations document on the job's own thread and reports it to the library page.
 * Run checks the connection and then repeats Attempt. Attempt fetches the text through CNetAccess
 * and passes it to ReadRecommendations, whose callback fetches each picture. The status of every
 * attempt goes to the target, and Send blocks until the page has handled it.
 */
#include "online/CRecommendationsJob.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/base/Log.h"
#include "app/base/cMessageWindow.h"
#include "online/CNetAccess.h"
#include "online/XmlText.h"
#include "store/CDM.h"

CRecommendationsJob::CRecommendationsJob(QString url, int mode,
                                         std::shared_ptr<RecommendationsTarget> target,
                                         std::shared_ptr<NotifyTarget> manager,
                                         std::chrono::milliseconds retryDelay)
    : m_url(std::move(url)),
      m_mode(mode),
      m_target(std::move(target)),
      m_manager(std::move(manager)),
      m_retryDelay(retryDelay) {}

int CRecommendationsJob::ReadRecommendations(const QString& text, RecommendationSlots& titles,
                                             const PictureFetcher& fetchPicture) {
    xmltext::Document doc(text);
    QString error;
    if (!doc.Parse(&error)) {
        Log("[NetAccess-Recommendations]Parser error : %s", qUtf8Printable(error));
        return kRecommendationsParseError;
    }
    const xmltext::Node* root = xmltext::Child(&doc.Root(), "recommandations");
    if (!root) return kRecommendationsNoRoot;
    int count = 0;
    for (const xmltext::Node* title = xmltext::Child(root, "vod_title"); title;
         title = xmltext::Next(title, "vod_title"), ++count) {
        // Titles past the sixth still raise the count, so the status reflects every title found:
        // with eight titles, slots 0 to 5 are filled and the result is Ok.
        if (count >= kRecommendationSlots) continue;  // counted, not kept
        RecommendationSlot& slot = titles[static_cast<size_t>(count)];
        slot.vti_id = xmltext::ChildText(title, "vti_id");
        if (const xmltext::Node* image = xmltext::Child(title, "imgurl")) {
            QString url = xmltext::ElementText(image);
            // Every ".jpeg" in the address becomes ".jpg", not only a final one.
            url.replace(QLatin1String(".jpeg"), QLatin1String(".jpg"));
            if (fetchPicture) fetchPicture(url, slot.picture);
        }
    }
    return count == 0 ? kRecommendationsNoTitle : kRecommendationsOk;
}

int CRecommendationsJob::Attempt(RecommendationSlots& titles) {
    QString text;
    if (CNetAccess::FetchText(m_url, text) != CNetAccess::kOk) return kRecommendationsFetchFailed;
    return ReadRecommendations(text, titles, [](const QString& url, QImage& picture) {
        // A failed fetch leaves a null picture, so a slot holds a picture only when FetchPicture
        // returned kOk.
        if (CNetAccess::FetchPicture(url, picture) != CNetAccess::kOk) picture = QImage();
    });
}

void CRecommendationsJob::Run() {
    if (CDM::IsInternetConnected()) {
        // The count runs from kRetries down to 0, so there are at most kRetries + 1 attempts (11
        // with the value of 10).
        for (int retries = CNetAccess::kRetries;; --retries) {
            RecommendationSlots titles;
            const int status = Attempt(titles);
            if (m_target->Alive()) m_target->Send(status, m_mode, titles);
            // Only a fetch failure is tried again; a parse error, a missing root or no title ends
            // the job after its one report.
            if (status != kRecommendationsFetchFailed || retries == 0) break;
            // Nobody is left to report to once the page has gone.
            if (!m_target->Alive()) break;
            std::this_thread::sleep_for(m_retryDelay);
        }
    }
    // Posted also when there was no connection and nothing was reported, so the manager counts the
    // worker out on every path.
    if (m_manager) m_manager->Post(kNoticeThreadEnded, Handle());
}
