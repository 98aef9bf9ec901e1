#pragma once
// An HTTP/1.1 server on 127.0.0.1 for tests and benchmarks. It serves generated
// bodies of any size by path (a fixed byte pattern computed from the offset, so
// content can be checked without storing it), honours or ignores byte ranges, and
// injects faults per path: resets, stalls, truncation, status codes, redirects and
// wrong sizes, and may send slowly. It records every request it receives. Connections
// are kept alive between requests. Every wait is bounded, and destruction closes
// everything.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FaultServer {
public:
    enum class Ranges {
        Honour,     // 206 with Content-Range for a "bytes=" range, 416 when it starts past the end
        Ignore,     // always 200 with the whole body and no Content-Range
        ProbeOnly,  // honour "bytes=0-0" only; every other request gets 200 and the whole body
    };
    enum class Fault {
        None,
        Reset,     // the connection is reset (RST) at the fault point
        Truncate,  // the connection is closed cleanly at the fault point, short of the length sent
        Stall,     // nothing more is sent for `stallMs`, then the connection is closed
    };

    // How one path is answered.
    struct Route {
        int64_t size = 0;  // length of the generated body
        Ranges ranges = Ranges::Honour;
        int status = 0;             // when not 0: answer this status with a short text body instead
        std::string location = {};  // Location header sent with `status` (a redirect)
        std::string total = {};     // when not empty: replaces the total in every Content-Range
        Fault fault = Fault::None;
        int64_t faultAt = 0;         // body bytes sent before the fault; -1: before the status line
        int faultTimes = -1;         // responses that get the fault; -1: all of them
        int stallMs = 30000;         // length of a stall (cut short when the server stops)
        int64_t bytesPerSecond = 0;  // when not 0: the body is sent no faster than this
        std::string body = {};  // when not empty: sent instead of the pattern (size: its length)
        // When not empty: sent as the Content-Length value whatever the body's real
        // length; the connection is closed after the body.
        std::string contentLength = {};
        // No Content-Length at all: the body ends when the connection closes.
        bool noLength = false;
    };

    // One request as received.
    struct Request {
        std::string method;
        std::string target;                          // path and query as sent
        std::map<std::string, std::string> headers;  // names in lower case
        int connection = 0;                          // serial number of the connection it came on
        std::string Header(const std::string& lowerName) const;
    };

    // Listens on 127.0.0.1 at a free port.
    FaultServer();
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path) const;
    // "http://<host>:<port>" followed by the path.
    std::string Url(const std::string& host, const std::string& path) const;

    // Sets how a path is answered (the path as requested, query included). Paths
    // without a route get 404.
    void Serve(const std::string& path, const Route& route);

    std::vector<Request> Requests() const;
    // The Range headers received for a path, in order.
    std::vector<std::string> RangesOf(const std::string& path) const;
    void ClearRequests();
    // Connections accepted so far.
    int Connections() const;

    // Closes the listening socket and every connection and waits for the threads.
    void Stop();

    // The generated body: byte i of every path is PatternByte(i).
    static uint8_t PatternByte(int64_t offset);
    static void FillPattern(int64_t offset, char* out, size_t length);
    // Offset of the first byte of `data` (read from `offset` on) that differs from
    // the pattern, or -1 when all match.
    static int64_t FirstMismatch(int64_t offset, const char* data, size_t length);
    // Same for a whole file: -1 when it is the pattern from 0 to `length`; the file's
    // length when it is shorter.
    static int64_t FileMismatch(const std::string& path, int64_t length);

private:
    void AcceptLoop();
    void HandleConnection(int fd, int connection);
    // Answers one request; false when the connection must be closed.
    bool Answer(int fd, const Request& request);
    // True when the path's fault may fire now (and counts it).
    bool Fire(const std::string& path);
    bool Inject(int fd, const Route& route);
    void Wait(int ms);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, Route> m_routes;
    std::vector<Request> m_requests;
    std::vector<int> m_openFds;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
    int m_connections = 0;
};
