/*
 * Fetches text, files and pictures, and sends pings, over plain HTTP, and starts recommendation
 * jobs. Each call builds its own session with NewSession, which uses the manager's HTTP options
 * and the current timeout. An Exchange holds the call's handlers for the opened answer and for
 * pieces of the body. Run drives one GET through redirects and turns the outcome into a code.
 * Tests can override the timeout and the retry delay through two atomics.
 */
#include "online/CNetAccess.h"

#include <QSaveFile>
#include <QStringDecoder>
#include <atomic>
#include <functional>
#include <new>

#include "online/CRecommendationsJob.h"
#include "online/RecommendationsTarget.h"
#include "online/TitleDetails.h"
#include "platform/Http.h"
#include "store/CDM.h"
#include "store/DownloadListKeys.h"

namespace {

const QString kAgent = QStringLiteral("Tavimo");

// -1 means unset: Timeout and RetryDelay then use the class constants. Any value of 0 or more,
// including 0, overrides them.
std::atomic<int> g_timeoutMs{-1};
std::atomic<int> g_retryDelayMs{-1};

// What one exchange does with the answer.
struct Exchange {
    // The answer opened (2xx): false ends the exchange with `code`.
    std::function<bool(const platform::HttpResponse&, int& code)> opened;
    // A piece of the body: false ends the exchange with `code`.
    std::function<bool(const char*, size_t, int& code)> body;
    // FetchPicture sets this to kPictureReadFailed, so its transfer errors carry their own code.
    int readFailed = CNetAccess::kReadFailed;  // code of a transfer error after opening
};

// With shortStall, the stall limit is the request timeout rounded up to whole seconds, so 2500 ms
// becomes 3 s. Otherwise the options' own stall timeout is used.
std::unique_ptr<platform::HttpSession> NewSession(bool shortStall) {
    // The manager's options, so that its tests reach the service the same way.
    const CDM* dm = CDM::Instance();
    const platform::HttpOptions options = dm ? dm->Context().http : platform::HttpOptions{};
    auto session = std::make_unique<platform::HttpSession>(kAgent, options);
    const auto timeout = CNetAccess::Timeout();
    const auto stall =
        shortStall ? std::chrono::ceil<std::chrono::seconds>(timeout) : options.stallTimeout;
    session->SetTimeouts(timeout, stall);
    return session;
}

// A GET that follows HTTP redirects; the code of the exchange (0 to 5).
int Run(platform::HttpSession& session, QString url, const Exchange& exchange) {
    // At most kMaxRedirects + 1 requests are made. Leaving the loop means too many redirects.
    for (int hop = 0; hop <= CNetAccess::kMaxRedirects; ++hop) {
        platform::HttpUrl parsed;
        // Each hop, redirect targets included, must parse and use the http scheme. An https target
        // ends with kUrlFailed.
        if (!platform::ParseUrl(url, parsed) || parsed.scheme != QLatin1String("http"))
            return CNetAccess::kUrlFailed;
        bool opened = false;
        // Starts as readFailed. A handler that ends the exchange overwrites it, and Run returns it
        // when the result is marked ended.
        int code = exchange.readFailed;
        QString target;
        platform::HttpHandlers handlers;
        handlers.response = [&](const platform::HttpResponse& r) {
            // A 3xx without a Location is not followed. It leaves opened false, so the call ends
            // with kUrlFailed.
            if (r.status >= 300 && r.status < 400 && !r.location.isEmpty()) {
                target = r.location;
                return false;
            }
            if (r.status < 200 || r.status >= 300) return false;
            opened = true;
            // Without an opened handler, any 2xx answer is accepted.
            return !exchange.opened || exchange.opened(r, code);
        };
        handlers.body = [&](const char* data, size_t size) {
            return !exchange.body || exchange.body(data, size, code);
        };
        platform::HttpResult result;
        try {
            result = session.Get(url, {}, handlers);
        } catch (const std::bad_alloc&) {
            // A memory failure counts as a read failure once the answer has opened, and as an
            // address failure before that.
            return opened ? exchange.readFailed : CNetAccess::kUrlFailed;
        }
        if (!target.isEmpty()) {
            url = target;
            continue;
        }
        // A non-2xx answer, or no answer at all, gives kUrlFailed, whatever the handlers would
        // have done.
        if (!opened) return CNetAccess::kUrlFailed;
        if (result.ended) return code;
        if (result.error != platform::HttpError::None) return exchange.readFailed;
        return CNetAccess::kOk;
    }
    return CNetAccess::kUrlFailed;  // too many redirects
}

// Value of a header in raw header lines; false when absent.
bool HeaderValue(const QByteArray& headers, const QByteArray& lowerName, QByteArray& value) {
    for (const QByteArray& line : headers.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // A colon at position 0, or no colon, skips the line. Names are trimmed and compared in
        // lower case, the first match wins, and trimming the value also drops a CR.
        if (colon <= 0 || line.left(colon).trimmed().toLower() != lowerName) continue;
        value = line.mid(colon + 1).trimmed();
        return true;
    }
    return false;
}

}  // namespace

std::chrono::milliseconds CNetAccess::Timeout() {
    const int ms = g_timeoutMs.load();
    return std::chrono::milliseconds(ms >= 0 ? ms : kTimeoutMs);
}

std::chrono::milliseconds CNetAccess::RetryDelay() {
    const int ms = g_retryDelayMs.load();
    return std::chrono::milliseconds(ms >= 0 ? ms : kRetryDelayMs);
}

void CNetAccess::SetTimeoutForTests(int ms) {
    g_timeoutMs = ms;
}
void CNetAccess::SetRetryDelayForTests(int ms) {
    g_retryDelayMs = ms;
}

int CNetAccess::FetchText(const QString& url, QString& text) {
    const auto session = NewSession(true);
    // One stateful decoder serves the whole body, so a multibyte character split across pieces
    // still decodes.
    QStringDecoder decoder(QStringDecoder::System);
    int64_t total = 0;
    Exchange exchange;
    exchange.opened = [&](const platform::HttpResponse&, int&) {
        // The text is cleared only when a 2xx answer opens. Redirects and refused answers leave
        // the caller's text as it was.
        text.clear();
        return true;
    };
    exchange.body = [&](const char* data, size_t size, int& code) {
        total += static_cast<int64_t>(size);
        // Past kMaxTextBytes the exchange ends with kReadFailed. The text keeps the pieces already
        // decoded.
        if (total > kMaxTextBytes) {
            code = kReadFailed;
            return false;
        }
        text += decoder.decode(QByteArrayView(data, static_cast<qsizetype>(size)));
        return true;
    };
    return Run(*session, url, exchange);
}

int CNetAccess::DownloadToFile(const QString& url, const QString& path) {
    // An empty path fails with kSessionFailed before any request is made.
    if (path.isEmpty()) return kSessionFailed;
    const auto session = NewSession(false);
    QSaveFile file(path);
    Exchange exchange;
    exchange.opened = [&](const platform::HttpResponse&, int& code) {
        // The file is opened only on a 2xx answer, so redirects and refused answers never create
        // it.
        if (file.open(QIODevice::WriteOnly)) return true;
        code = kFileFailed;
        return false;
    };
    exchange.body = [&](const char* data, size_t size, int& code) {
        if (file.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size)) return true;
        code = kFileFailed;
        return false;
    };
    const int code = Run(*session, url, exchange);
    if (code != kOk) return code;  // the temporary file is discarded
    return file.commit() ? kOk : kFileFailed;
}

int CNetAccess::FetchPicture(const QString& url, QImage& picture) {
    picture = QImage();
    const auto session = NewSession(true);
    QByteArray bytes;
    int64_t length = 0;
    Exchange exchange;
    exchange.readFailed = kPictureReadFailed;
    exchange.opened = [&](const platform::HttpResponse& r, int& code) {
        QByteArray value;
        // Content-Length must be present, non-empty, at most 50 characters and all digits;
        // otherwise the call returns kNoLength.
        bool ok = HeaderValue(r.headers, "content-length", value) && !value.isEmpty() &&
                  value.size() <= 50;
        for (char c : value) ok = ok && c >= '0' && c <= '9';
        if (!ok) {
            code = kNoLength;
            return false;
        }
        // A length that does not fit the type is as unacceptable as a large one.
        length = value.size() > 18 ? kMaxPictureBytes + 1 : value.toLongLong();
        if (length > kMaxPictureBytes) {
            code = kNoMemory;
            return false;
        }
        try {
            // Reserving the declared length up front means allocation fails here with kNoMemory,
            // not partway through the body.
            bytes.reserve(static_cast<qsizetype>(length));
        } catch (const std::bad_alloc&) {
            code = kNoMemory;
            return false;
        }
        return true;
    };
    exchange.body = [&](const char* data, size_t size, int& code) {
        // A body longer than the declared length ends with kPictureReadFailed; a shorter one is
        // caught after Run.
        if (bytes.size() + static_cast<int64_t>(size) > length) {
            code = kPictureReadFailed;
            return false;
        }
        bytes.append(data, static_cast<qsizetype>(size));
        return true;
    };
    const int code = Run(*session, url, exchange);
    if (code != kOk) return code;
    if (bytes.size() != length) return kPictureReadFailed;
    // Bytes that do not decode leave a null image, and the call still returns kOk.
    if (!picture.loadFromData(bytes)) picture = QImage();
    return kOk;
}

void CNetAccess::Ping(const QString& url) {
    const auto session = NewSession(true);
    Exchange exchange;
    // Refuses at the opening, so no body is read. The result of Run is dropped.
    exchange.opened = [](const platform::HttpResponse&, int&) { return false; };
    Run(*session, url, exchange);
}

int CNetAccess::RequestRecommendations(const QString& url, int mode,
                                       std::shared_ptr<RecommendationsTarget> target) {
    // Returns 1 and starts nothing when the URL is empty or the target is missing or no longer
    // alive. Returns 0 once the job has started.
    if (url.isEmpty() || !target || !target->Alive()) return 1;
    CDM* manager = CDM::Instance();
    auto job = std::make_shared<CRecommendationsJob>(
        url, mode, std::move(target), manager ? manager->NotificationTarget() : nullptr,
        RetryDelay());
    // Without a manager, the job still starts, with no notification target and nobody adopting it.
    if (manager) manager->AdoptWorker(job);
    job->Start();
    return 0;
}

QString CNetAccess::UpdateDetails(const QString& vti_id, const IDetailsTexts& texts) {
    CDM* manager = CDM::Instance();
    if (!manager) return {};
    // Empty when there is no manager. Otherwise the details are built from the stored Description
    // of the download.
    return BuildTitleDetails(manager->GetDownloadValue(vti_id, listkey::Description), texts);
}
