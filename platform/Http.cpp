/*
 * Runs HTTP GET requests over one libcurl easy handle per session and passes the response head,
 * body pieces and cancellation polls to handlers supplied by the caller. Get arms the per-request
 * state in Impl and calls curl_easy_perform. libcurl then calls OnHeader, OnBody and OnProgress,
 * which reach the handlers through Call; a false answer or an exception makes the callback return
 * a value libcurl treats as an abort. After perform returns, Get rethrows a stored exception or
 * maps libcurl's code and the OS errno to HttpError. Global library setup happens once per
 * process, when the first session is built.
 */
#include "platform/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// curl_global_init must not run twice at once, so call_once gives a single call even when sessions
// are built on several threads.
std::once_flag g_curlInit;

// The library's receive buffer; the download code slices it into its own blocks.
constexpr long kReceiveBuffer = 256 * 1024;

void InitCurl() {
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns the strings libcurl hands out.
QString TakeCurlString(char* s) {
    // curl_free accepts null, so it runs on both paths.
    QString out = s ? QString::fromUtf8(s) : QString();
    curl_free(s);
    return out;
}

// Send and receive failures count as a reset only when the OS errno shows the peer dropped the
// connection: ECONNRESET gives ConnectionReset, while ETIMEDOUT gives Other.
HttpError ErrorKind(CURLcode rc, long osErrno) {
    switch (rc) {
        case CURLE_OK:
            return HttpError::None;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::TimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpError::NameNotResolved;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return osErrno == ECONNRESET || osErrno == EPIPE || osErrno == ECONNABORTED
                       ? HttpError::ConnectionReset
                       : HttpError::Other;
        case CURLE_PARTIAL_FILE:
            return HttpError::Truncated;
        default:
            return HttpError::Other;
    }
}

}  // namespace

bool ParseUrl(const QString& url, HttpUrl& out) {
    out = HttpUrl();
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = curl_url_set(u, CURLUPART_URL, url.toUtf8().constData(), CURLU_NON_SUPPORT_SCHEME) ==
              CURLUE_OK;
    char* part = nullptr;
    if (ok && curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK)
        out.scheme = TakeCurlString(part).toLower();
    if (ok && curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK)
        out.host = TakeCurlString(part);
    if (ok && curl_url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK)
        out.port = TakeCurlString(part).toInt();
    if (ok && curl_url_get(u, CURLUPART_PATH, &part, 0) == CURLUE_OK)
        out.path = TakeCurlString(part);
    if (ok && curl_url_get(u, CURLUPART_QUERY, &part, 0) == CURLUE_OK)
        out.path += QLatin1Char('?') + TakeCurlString(part);
    curl_url_cleanup(u);
    ok = ok && !out.scheme.isEmpty() && !out.host.isEmpty();
    if (!ok) out = HttpUrl();
    return ok;
}

struct HttpSession::Impl {
    CURL* easy = nullptr;
    curl_slist* resolve = nullptr;
    QStringList unresolvable;
    // libcurl writes its message here when a request fails. Get clears the first byte before each
    // request so an old message never carries over.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // State of the exchange under way.
    const HttpHandlers* handlers = nullptr;
    HttpResponse response;
    bool headersDone = false;
    bool ended = false;
    // An exception cannot pass through libcurl's C frames, so it is kept here and rethrown by Get
    // after perform returns.
    std::exception_ptr thrown;

    // Runs a handler; a false answer or an exception ends the exchange.
    template <typename F>
    bool Call(F&& f) {
        // Setting `ended` lets Get tell an exchange stopped by a handler apart from a library
        // failure that returns the same code.
        try {
            if (f()) return true;
        } catch (...) {
            thrown = std::current_exception();
        }
        ended = true;
        return false;
    }

    // The Location header of the response, made absolute against the address asked.
    QString Location() const {
        QByteArray value;
        for (const QByteArray& line : response.headers.split('\n')) {
            // The header name is matched without regard to case, the first Location line wins, and
            // trimming removes the line's CR LF.
            if (line.size() > 9 && line.left(9).toLower() == "location:") {
                value = line.mid(9).trimmed();
                break;
            }
        }
        if (value.isEmpty()) return {};
        char* base = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &base);
        CURLU* u = curl_url();
        if (!u) return {};
        QString out;
        char* full = nullptr;
        if ((!base || curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK) &&
            curl_url_set(u, CURLUPART_URL, value.constData(), CURLU_NON_SUPPORT_SCHEME) ==
                CURLUE_OK &&
            curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
            out = TakeCurlString(full);
        curl_url_cleanup(u);
        return out;
    }

    // libcurl calls this once per header line, including the blank line that ends each block.
    // Returning `length` continues; any other value aborts the transfer with CURLE_WRITE_ERROR.
    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* d = static_cast<Impl*>(self);
        const size_t length = size * count;
        if (d->headersDone) return length;  // trailers
        const QByteArray line(data, static_cast<qsizetype>(length));
        // A status line starts a new block, so the head of an interim 1xx answer is dropped when
        // the real one arrives.
        if (line.startsWith("HTTP/")) d->response.headers.clear();
        d->response.headers += line;
        if (line != "\r\n" && line != "\n") return length;

        long status = 0;
        curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
        // For a 100 Continue, headersDone stays false, so the next block is still collected.
        if (status >= 100 && status < 200) return length;  // interim answer, the real one follows
        d->response.status = static_cast<int>(status);
        if (status >= 300 && status < 400) d->response.location = d->Location();
        d->headersDone = true;
        if (!d->handlers->response) return length;
        return d->Call([&] { return d->handlers->response(d->response); }) ? length : 0;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* d = static_cast<Impl*>(self);
        const size_t length = size * count;
        // Without a body handler the bytes are taken and discarded.
        if (!d->handlers->body) return length;
        return d->Call([&] { return d->handlers->body(data, length); }) ? length : 0;
    }

    // A non-zero return aborts with CURLE_ABORTED_BY_CALLBACK. libcurl calls this periodically
    // even while no data flows, so cancellation works on a stalled link. The byte counters are not
    // used.
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* d = static_cast<Impl*>(self);
        if (!d->handlers->cancelled) return 0;
        return d->Call([&] { return !d->handlers->cancelled(); }) ? 0 : 1;
    }
};

HttpSession::HttpSession(const QString& userAgent, const HttpOptions& options)
    : d(std::make_unique<Impl>()) {
    InitCurl();
    d->easy = curl_easy_init();
    // When the handle cannot be made, every later Get fails with the library's init-failure text.
    if (!d->easy) return;
    // A stall time-out of 0 becomes 1 second.
    const std::chrono::seconds stall = std::max(options.stallTimeout, std::chrono::seconds(1));
    for (const QString& entry : options.resolveOverrides)
        d->resolve = curl_slist_append(d->resolve, entry.toUtf8().constData());
    d->unresolvable = options.unresolvableHosts;
    CURL* e = d->easy;
    // libcurl copies string options, so the temporary UTF-8 buffer may go away after the call.
    curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent.toUtf8().constData());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // Only plain http is allowed; an https URL fails in perform.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // No signals are used for time-outs, which a process running several threads needs.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, d->errorBuffer);
    // A stall is less than one byte a second for the whole time-out; there is no
    // limit on the length of a transfer that keeps moving.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(stall.count()));
    // libcurl keeps only a pointer to this list, so it is freed in the destructor and not here.
    if (d->resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, d->resolve);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, d.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, d.get());
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, d.get());
    // Without this, libcurl never calls the transfer-info callback, and `cancelled` would never be
    // polled.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
}

HttpSession::~HttpSession() {
    // The handle is cleaned up before the resolve list it points to is freed.
    if (d->easy) curl_easy_cleanup(d->easy);
    curl_slist_free_all(d->resolve);
}

HttpResult HttpSession::Get(const QString& url, const QList<QByteArray>& headers,
                            const HttpHandlers& handlers) {
    HttpResult result;
    if (!d->easy) {
        result.error = HttpError::Other;
        result.errorText = QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT));
        return result;
    }
    // The match against unresolvableHosts is exact, letter case included. The refusal happens
    // before any network use. A URL that does not parse skips this check and reaches libcurl.
    if (HttpUrl parsed; !d->unresolvable.isEmpty() && ParseUrl(url, parsed) &&
                        d->unresolvable.contains(parsed.host)) {
        result.error = HttpError::NameNotResolved;
        result.errorText = QStringLiteral("Could not resolve host: ") + parsed.host;
        return result;
    }
    // No Accept header unless the caller asks for one.
    curl_slist* list = curl_slist_append(nullptr, "Accept:");
    // The empty "Accept:" entry removes libcurl's default header. A caller's own Accept line,
    // appended after it, still adds the header.
    for (const QByteArray& h : headers) list = curl_slist_append(list, h.constData());

    // Per-request state is reset so nothing from the previous exchange leaks into the callbacks.
    // `handlers` points at the caller's object only while perform runs.
    d->handlers = &handlers;
    d->response = HttpResponse();
    d->headersDone = false;
    d->ended = false;
    d->thrown = nullptr;
    d->errorBuffer[0] = '\0';
    curl_easy_setopt(d->easy, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(d->easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(d->easy, CURLOPT_HTTPHEADER, list);

    const CURLcode rc = curl_easy_perform(d->easy);

    // The header option is cleared before the list is freed, so the handle keeps no pointer into
    // freed memory between requests.
    curl_easy_setopt(d->easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    d->handlers = nullptr;
    // Cleanup is done before rethrowing, so the session stays usable for the next Get. exchange
    // also clears `thrown`.
    if (d->thrown) std::rethrow_exception(std::exchange(d->thrown, nullptr));

    // The status stays 0 when no complete head arrived.
    result.status = d->response.status;
    // A handler's stop is reported as `ended` with no error, and only when one of these two abort
    // codes confirms it.
    if (d->ended && (rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK)) {
        result.ended = true;
        return result;
    }
    long osErrno = 0;
    curl_easy_getinfo(d->easy, CURLINFO_OS_ERRNO, &osErrno);
    result.error = ErrorKind(rc, osErrno);
    if (result.error != HttpError::None) {
        // libcurl's detailed message is preferred, and the generic text for the code is the
        // fallback.
        result.errorText = QString::fromUtf8(d->errorBuffer);
        if (result.errorText.isEmpty())
            result.errorText = QString::fromUtf8(curl_easy_strerror(rc));
    }
    return result;
}

// Both values are clamped: a 0 ms connect time becomes 1 ms, and a 0 s stall becomes 1 s. Options
// are read when a transfer starts, so the change applies from the next Get.
void HttpSession::SetTimeouts(std::chrono::milliseconds connect, std::chrono::seconds stall) {
    if (!d->easy) return;
    curl_easy_setopt(d->easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<int64_t>(1, connect.count())));
    curl_easy_setopt(d->easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<int64_t>(1, stall.count())));
}

}  // namespace platform
