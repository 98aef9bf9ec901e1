#pragma once
// The program's small HTTP client for the service: fetch a URL into text,
// download a URL into a file, fetch a picture, fire a request whose answer is
// ignored, start the recommendations job, and build a film's details text.
// Every request names the agent "Tavimo", uses the proxy of the environment, is a
// plain GET of the full URL and follows at most kMaxRedirects HTTP redirects.
// Nothing here logs; results are codes.
#include <QImage>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>

#include "online/DetailsTexts.h"

class RecommendationsTarget;

class CNetAccess {
public:
    // Time allowed to connect and to wait for the next bytes (text, picture, ping).
    static constexpr int kTimeoutMs = 5000;
    static constexpr int kMaxRedirects = 10;
    // Largest answer FetchText keeps; a longer one is a failed read (code 3).
    static constexpr int64_t kMaxTextBytes = 16 * 1024 * 1024;
    // Largest picture FetchPicture accepts; a longer declared length is code 4.
    static constexpr int64_t kMaxPictureBytes = 32 * 1024 * 1024;
    // Pause between two attempts of the recommendations job while the service
    // cannot be reached, and the number of further attempts.
    static constexpr int kRetryDelayMs = 3000;
    static constexpr int kRetries = 10;

    // Result codes. An HTTP answer other than 2xx means the URL could not be opened.
    enum : int {
        kOk = 0,
        kSessionFailed = 1,
        kUrlFailed = 2,
        kReadFailed = 3,        // FetchText, DownloadToFile
        kFileFailed = 4,        // DownloadToFile: the file could not be created or written
        kNoLength = 3,          // FetchPicture: no usable Content-Length
        kNoMemory = 4,          // FetchPicture: the declared length is above kMaxPictureBytes
        kPictureReadFailed = 5  // FetchPicture
    };

    // Text of the answer, decoded from the system's 8-bit encoding (a character
    // split between two reads is kept whole). The text is emptied once the URL has
    // opened. 0, 1, 2 or 3.
    static int FetchText(const QString& url, QString& text);
    // Writes the answer to `path`. The bytes go to a temporary file beside it, which
    // replaces `path` only when the whole answer has arrived, so a failure leaves
    // any earlier file unchanged. An empty path returns 1 at once. 0, 1, 2, 3 or 4.
    static int DownloadToFile(const QString& url, const QString& path);
    // The picture of the answer. The Content-Length header (at most 50 characters,
    // decimal) gives the size read. 0 (also for a body no decoder reads: the picture
    // is then null), 1, 2, 3, 4 or 5.
    static int FetchPicture(const QString& url, QImage& picture);
    // Sends the request and ignores the answer and any failure.
    static void Ping(const QString& url);

    // Starts the recommendations job for the normal (mode 0) or adult (mode 1)
    // list: 0 started, 1 refused (empty URL, no target). The download manager of the
    // process counts the job among its workers.
    static int RequestRecommendations(const QString& url, int mode,
                                      std::shared_ptr<RecommendationsTarget> target);

    // The mark-up details text of a film, from its Description in the download list.
    static QString UpdateDetails(const QString& vti_id, const IDetailsTexts& texts);
    static QString UpdateDetails(const QString& vti_id) {
        return UpdateDetails(vti_id, DefaultDetailsTexts());
    }

    // Replace kTimeoutMs and kRetryDelayMs (tests); a negative value restores them.
    static void SetTimeoutForTests(int ms);
    static void SetRetryDelayForTests(int ms);
    static std::chrono::milliseconds Timeout();
    static std::chrono::milliseconds RetryDelay();
};
