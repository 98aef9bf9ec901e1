#pragma once
// HTTP client for the download servers, over libcurl. A session keeps its
// connections alive between requests; redirects are never followed here, the
// caller sees them and decides.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

// The parts of an absolute URL, the host as written (its letter case kept).
struct HttpUrl {
    QString scheme;  // lower case
    QString host;
    int port = 0;  // the scheme's default port when the URL names none
    QString path;  // object path, with the query when there is one
};

// Splits an absolute URL into its parts; false when it cannot be parsed.
bool ParseUrl(const QString& url, HttpUrl& out);

enum class HttpError {
    None,
    TimedOut,         // no byte received for the stall time-out, or no connection in that time
    NameNotResolved,  // the host (or proxy) name is unknown
    ConnectionReset,  // the peer broke the connection
    Truncated,        // the connection closed before the announced body was complete
    Other,
};

// One response as it arrives, before its body.
struct HttpResponse {
    int status = 0;
    QByteArray headers;  // raw header lines, each ending in CR LF, status line first
    QString location;    // absolute target of a redirect answer, else empty
};

struct HttpHandlers {
    // Called once the headers are in; false skips the body and ends the exchange.
    std::function<bool(const HttpResponse&)> response;
    // Called with each piece of the body, in order; false ends the exchange.
    std::function<bool(const char* data, size_t size)> body;
    // Polled while the exchange runs, also while no data flows; true ends it.
    std::function<bool()> cancelled;
};

struct HttpResult {
    HttpError error = HttpError::None;
    QString errorText;   // the library's text for the error
    int status = 0;      // 0 when no response arrived
    bool ended = false;  // a handler ended the exchange (false or cancelled)
};

// How a session reaches the servers. Each session takes its own copy, so tests
// change them per session and nothing needs resetting afterwards.
struct HttpOptions {
    // Time without any byte received after which a request fails as timed out
    // (whole seconds, at least 1).
    std::chrono::seconds stallTimeout{60};
    // Names answered without asking DNS, as "host:port:address" entries.
    QStringList resolveOverrides;
    // Host names that get the resolver's "unknown name" answer without any lookup
    // leaving the machine.
    QStringList unresolvableHosts;
};

class HttpSession {
public:
    // The user agent is sent unless a request names its own.
    explicit HttpSession(const QString& userAgent, const HttpOptions& options = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // One HTTP/1.1 GET. Each header line ("Name: value") replaces the library's
    // header of that name. An exception thrown by a handler ends the exchange and
    // leaves Get unchanged; otherwise Get never throws.
    HttpResult Get(const QString& url, const QList<QByteArray>& headers,
                   const HttpHandlers& handlers);

    // Replaces this session's time-outs for its later requests: the time allowed to
    // connect, and the time without any byte received (whole seconds, at least 1).
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::seconds stall);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace platform
