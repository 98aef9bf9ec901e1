/*
 * Runs a loopback HTTP/1.1 test server. One acceptor thread gives each accepted socket its own
 * thread. That thread parses request heads in a loop, records each Request under m_mutex and
 * answers it from the Route registered for the exact target. Answer chooses between a 404, a fixed
 * status reply, or a 200 or 206 body (the generated pattern or route.body), with optional
 * throttling and a fault injected before the status line or at a body offset. Routes, recorded
 * requests, open sockets, worker threads and the connection counter are shared under m_mutex,
 * while m_stopping and m_wake let Stop cut short every wait. The static pattern helpers rebuild
 * any body byte from its offset alone.
 */
#include "tests/support/FaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// The pattern repeats a table whose length is prime (so it never lines up with
// blocks or ranges), varied by the number of the repetition.
constexpr int64_t kPeriod = 65521;

// Builds the table once, on first call, with a xorshift generator (shifts 13, 17, 5), keeping the
// top 8 bits of each state. C++ initialises the function-local static exactly once even when
// threads race on the first call.
const std::array<uint8_t, kPeriod>& Table() {
    static const std::array<uint8_t, kPeriod> table = [] {
        std::array<uint8_t, kPeriod> t{};
        uint32_t x = 2463534242u;
        for (auto& b : t) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x >> 24);
        }
        return t;
    }();
    return table;
}

// The key XORed into every byte of one repetition of the table is the repetition number times 167
// plus 1, truncated to 8 bits. Offsets 0..65520 get 1, 65521..131041 get 168, and from 131042 the
// key is 335 mod 256 = 79, so neighbouring repetitions differ.
uint8_t RoundKey(int64_t offset) {
    return static_cast<uint8_t>((offset / kPeriod) * 167 + 1);
}

// Socket waits are bounded so a stuck client cannot hold a test for ever.
constexpr int kSocketTimeoutSec = 30;
// Largest piece passed to one send call, and the block size FirstMismatch compares at a time.
constexpr size_t kSendChunk = 256 * 1024;
// A head whose blank line has not arrived once the buffer exceeds this ends the connection.
constexpr size_t kMaxRequestHead = 64 * 1024;

std::string Lower(std::string s) {
    // Casting through unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(const std::string& s) {
    // Strips only spaces and tabs; an all-blank string becomes empty.
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Reason phrase for the status line and for the short text body of a status route; codes not
// listed get the word "Status".
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// Loops because send may write only part of the data. EINTR retries, and MSG_NOSIGNAL turns a
// closed peer into an error instead of SIGPIPE. False on an error or zero return, after which part
// of the data may already have gone out.
bool SendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool SendText(int fd, const std::string& text) {
    return SendAll(fd, text.data(), text.size());
}

// Parses "bytes=a-b", "bytes=a-" and "bytes=-n" against a body length into the
// first and last byte; false when the header is not such a range.
bool ParseRange(const std::string& header, int64_t size, int64_t& first, int64_t& last) {
    if (header.rfind("bytes=", 0) != 0) return false;
    const std::string set = header.substr(6);
    const size_t dash = set.find('-');
    // Only a single range is accepted; a comma-separated list is rejected.
    if (dash == std::string::npos || set.find(',') != std::string::npos) return false;
    const std::string a = Trim(set.substr(0, dash)), b = Trim(set.substr(dash + 1));
    try {
        if (a.empty()) {
            if (b.empty()) return false;
            // Suffix form: with size 1000, "bytes=-100" gives 900..999, and a suffix longer than
            // the body starts at 0.
            first = std::max<int64_t>(0, size - std::stoll(b));
            last = size - 1;
        } else {
            // std::stoll throws on text that is not a number; the catch below turns that into "not
            // a range".
            first = std::stoll(a);
            last = b.empty() ? size - 1 : std::stoll(b);
        }
    } catch (const std::exception&) {
        return false;
    }
    // With a zero-length body, "bytes=0-" gives last -1, which is rejected here, so Answer sends a
    // 200.
    if (first < 0 || last < first) return false;
    // An end past the body is clamped: size 1000 and "bytes=500-2000" give 500..999. A start past
    // the end still passes, and Answer turns it into a 416.
    last = std::min(last, size - 1);
    return true;
}

}  // namespace

// Returns an empty string when the header is absent, so a missing header and an empty one look the
// same. The name must already be lower case, because keys are stored lower-cased.
std::string FaultServer::Request::Header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

FaultServer::FaultServer() {
    // Binding port 0 lets the kernel pick a free port, which getsockname reads back. The acceptor
    // starts only after m_port is set. On failure the socket is closed and the constructor throws.
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) throw std::runtime_error("FaultServer: socket failed");
    const int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 64) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(m_listen);
        throw std::runtime_error("FaultServer: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() {
    Stop();
}

std::string FaultServer::Url(const std::string& path) const {
    return Url("127.0.0.1", path);
}

std::string FaultServer::Url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(m_port) + path;
}

// Replaces any earlier route for the path. Answer copies the route per request, so a change
// applies to requests answered afterwards.
void FaultServer::Serve(const std::string& path, const Route& route) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes[path] = route;
}

// Returns a copy taken under the lock, so it can be read while connections are still being served.
std::vector<FaultServer::Request> FaultServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// An empty string stands for a request that had no Range header.
std::vector<std::string> FaultServer::RangesOf(const std::string& path) const {
    std::vector<std::string> out;
    for (const Request& r : Requests())
        if (r.target == path) out.push_back(r.Header("range"));
    return out;
}

void FaultServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

// Counts every accepted connection, including closed ones; the count also supplies the id stored
// in Request::connection.
int FaultServer::Connections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

void FaultServer::Stop() {
    // Only the first caller goes on. The acceptor is joined before m_threads is taken, so no
    // thread is added after the swap. Shutting down open sockets wakes blocked recv calls, and
    // notify_all ends any stall or throttle Wait.
    if (m_stopping.exchange(true)) return;
    ::shutdown(m_listen, SHUT_RDWR);  // wakes the blocked accept
    if (m_acceptor.joinable()) m_acceptor.join();
    ::close(m_listen);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Sockets are only shut down here; each handler closes its own fd and removes it from
        // m_openFds.
        for (int fd : m_openFds) ::shutdown(fd, SHUT_RDWR);
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (std::thread& t : threads) t.join();
}

void FaultServer::AcceptLoop() {
    while (!m_stopping) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (m_stopping) break;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Other accept errors pause 10 ms rather than spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const timeval tv{kSocketTimeoutSec, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> lock(m_mutex);
        // A connection accepted after Stop has begun is closed instead of served, so no thread is
        // started after Stop collects them.
        if (m_stopping) {
            ::close(fd);
            break;
        }
        m_openFds.push_back(fd);
        // Connection ids start at 1.
        const int id = ++m_connections;
        m_threads.emplace_back([this, fd, id] { HandleConnection(fd, id); });
    }
}

// Serves successive requests on one connection; bytes after a head stay in buffer for the next
// request. It ends on a closed or failing socket, an oversized head, Stop, a false Answer or
// "Connection: close", then unregisters and closes the socket under the lock.
void FaultServer::HandleConnection(int fd, int connection) {
    std::string buffer;
    while (!m_stopping) {
        size_t end;
        bool open = true;
        while (open && (end = buffer.find("\r\n\r\n")) == std::string::npos) {
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            // The limit is checked before appending, so the buffer can exceed kMaxRequestHead by
            // up to one 4096-byte chunk.
            if (n <= 0 || buffer.size() > kMaxRequestHead)
                open = false;
            else
                buffer.append(chunk, static_cast<size_t>(n));
        }
        if (!open) break;
        const std::string head = buffer.substr(0, end);
        // Removes the head plus its 4-byte blank line.
        buffer.erase(0, end + 4);

        Request request;
        request.connection = connection;
        size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        // The method runs up to the first space, and the target lies between the first and last
        // spaces, so "GET /a?b=1 HTTP/1.1" gives GET and /a?b=1. With only one space the target
        // stays empty.
        const size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
        request.method = first.substr(0, sp1);
        if (sp1 != std::string::npos && sp2 > sp1)
            request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        // Each later line containing a colon becomes a header with a lower-cased name and a
        // trimmed value. A repeated name keeps its last value, and lines without a colon are
        // skipped.
        while (lineEnd != std::string::npos) {
            const size_t from = lineEnd + 2;
            lineEnd = head.find("\r\n", from);
            const std::string line = head.substr(
                from, lineEnd == std::string::npos ? std::string::npos : lineEnd - from);
            const size_t colon = line.find(':');
            if (colon != std::string::npos)
                request.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before answering, so the request is listed even when its answer fails or is
            // faulted.
            m_requests.push_back(request);
        }
        if (!Answer(fd, request) || Lower(request.Header("connection")) == "close") break;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    ::close(fd);
}

// The count is kept under the lock, so concurrent connections share it. A faultTimes of -1 fires
// every time; a positive count drops by one per firing and stops at 0.
bool FaultServer::Fire(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Route& route = m_routes[path];
    if (route.fault == Fault::None || route.faultTimes == 0) return false;
    if (route.faultTimes > 0) --route.faultTimes;
    return true;
}

bool FaultServer::Inject(int fd, const Route& route) {
    // Always returns false, so the caller closes the connection. Reset sets a zero linger so close
    // sends RST. Stall waits stallMs first, or until Stop. Truncate just closes normally.
    switch (route.fault) {
        case Fault::Reset: {
            // Closing with a zero linger time sends RST instead of FIN.
            const linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            break;
        }
        case Fault::Stall:
            Wait(route.stallMs);
            break;
        default:
            break;
    }
    return false;
}

void FaultServer::Wait(int ms) {
    // Sleeps up to ms but returns as soon as Stop sets m_stopping and notifies m_wake; m_mutex is
    // released while waiting.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping.load(); });
}

bool FaultServer::Answer(int fd, const Request& request) {
    // Works on a copy of the route so Serve can change it concurrently; Fire still counts against
    // the stored route.
    Route route;
    bool known;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_routes.find(request.target);
        known = it != m_routes.end();
        if (known) route = it->second;
    }
    // A fixed body overrides the route's size.
    if (!route.body.empty()) route.size = static_cast<int64_t>(route.body.size());
    if (!known) return SendText(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    // A faultAt of -1 injects the fault before anything is sent.
    if (route.faultAt < 0 && Fire(request.target)) return Inject(fd, route);

    // A status route sends only its reason phrase as text, plus Location when set, and keeps the
    // connection open.
    if (route.status != 0) {
        const std::string body = std::string(Reason(route.status)) + "\n";
        std::string head =
            "HTTP/1.1 " + std::to_string(route.status) + " " + Reason(route.status) +
            "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n";
        if (!route.location.empty()) head += "Location: " + route.location + "\r\n";
        return SendText(fd, head + "\r\n" + body);
    }

    const std::string rangeHeader = request.Header("range");
    const bool honour = route.ranges == Ranges::Honour ||
                        (route.ranges == Ranges::ProbeOnly && rangeHeader == "bytes=0-0");
    int64_t first = 0, last = route.size - 1;
    // A route's total string replaces the real size after the slash in Content-Range, including in
    // the 416 reply.
    const std::string total = route.total.empty() ? std::to_string(route.size) : route.total;
    std::string head;
    // If the route ignores ranges, the header is absent, or ParseRange rejects it, the reply falls
    // back to a 200 with the whole body.
    if (honour && !rangeHeader.empty() && ParseRange(rangeHeader, route.size, first, last)) {
        if (first >= route.size)
            return SendText(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                    total + "\r\nContent-Length: 0\r\n\r\n");
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
               "-" + std::to_string(last) + "/" + total + "\r\n";
    } else {
        first = 0;
        last = route.size - 1;
        head = "HTTP/1.1 200 OK\r\n";
    }
    // Example: with size 1000, "bytes=100-199" gives length 100 and "Content-Range: bytes
    // 100-199/1000".
    const int64_t length = last - first + 1;
    head += "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n";
    // An overriding contentLength advertises a value unrelated to the body; exactly length bytes
    // are still sent.
    if (!route.noLength)
        head += "Content-Length: " +
                (route.contentLength.empty() ? std::to_string(length) : route.contentLength) +
                "\r\n";
    head += "\r\n";
    if (!SendText(fd, head)) return false;

    // A throttled body goes in pieces of about 1/20 s, each sent when its time has come.
    const int64_t rate = route.bytesPerSecond;
    // Example: 100000 bytes/s gives 5000-byte pieces, and piece k is not sent before k*50 ms after
    // the head.
    const int64_t piece = rate > 0
                              ? std::clamp<int64_t>(rate / 20, 1, static_cast<int64_t>(kSendChunk))
                              : static_cast<int64_t>(kSendChunk);
    const auto started = std::chrono::steady_clock::now();
    std::vector<char> chunk(static_cast<size_t>(piece));
    // A body-offset fault applies only when faultAt is not negative.
    const int64_t faultAt = route.fault != Fault::None && route.faultAt >= 0 ? route.faultAt : -1;
    for (int64_t sent = 0; sent < length;) {
        if (m_stopping) return false;
        if (rate > 0) {
            const auto due = started + std::chrono::milliseconds(sent * 1000 / rate);
            const auto now = std::chrono::steady_clock::now();
            if (due > now)
                Wait(static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1));
            if (m_stopping) return false;
        }
        int64_t n = std::min<int64_t>(piece, length - sent);
        // When faultAt falls inside this piece, only the bytes before it are sent, so the next
        // pass starts exactly at faultAt, where Fire decides. Example: faultAt 1000 with 4096-byte
        // pieces sends 1000 bytes and then injects. Once the fault stops firing, the body
        // continues normally.
        if (faultAt >= sent && faultAt < sent + n) {
            if (faultAt == sent) {
                if (Fire(request.target)) return Inject(fd, route);
            } else {
                n = faultAt - sent;
            }
        }
        // Pattern bytes use the absolute offset first + sent, so a ranged body carries the same
        // bytes as those positions of a full one.
        if (route.body.empty())
            FillPattern(first + sent, chunk.data(), static_cast<size_t>(n));
        else
            std::memcpy(chunk.data(), route.body.data() + first + sent, static_cast<size_t>(n));
        if (!SendAll(fd, chunk.data(), static_cast<size_t>(n))) return false;
        sent += n;
    }
    // The connection stays open only when the client can find the end of the body from a true
    // Content-Length.
    return route.contentLength.empty() && !route.noLength;
}

uint8_t FaultServer::PatternByte(int64_t offset) {
    // Gives the same byte FillPattern writes at this offset; the offset must not be negative.
    return Table()[static_cast<size_t>(offset % kPeriod)] ^ RoundKey(offset);
}

// Fills in runs that stop at table boundaries because the key changes with each repetition. From
// offset 65520 with length 3, one byte uses key 1 and the next two use key 168.
void FaultServer::FillPattern(int64_t offset, char* out, size_t length) {
    const auto& table = Table();
    while (length > 0) {
        const size_t at = static_cast<size_t>(offset % kPeriod);
        const size_t n = std::min(length, static_cast<size_t>(kPeriod) - at);
        const uint8_t key = RoundKey(offset);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(table[at + i] ^ key);
        out += n;
        offset += static_cast<int64_t>(n);
        length -= n;
    }
}

int64_t FaultServer::FirstMismatch(int64_t offset, const char* data, size_t length) {
    // Regenerates expected bytes in blocks of at most kSendChunk and uses memcmp to skip matching
    // blocks. It scans byte by byte only inside a block that differs, returning an absolute
    // offset.
    std::vector<char> expected(std::min(length, kSendChunk));
    for (size_t done = 0; done < length;) {
        const size_t n = std::min(length - done, expected.size());
        FillPattern(offset + static_cast<int64_t>(done), expected.data(), n);
        if (std::memcmp(expected.data(), data + done, n) != 0)
            for (size_t i = 0; i < n; ++i)
                if (expected[i] != data[done + i]) return offset + static_cast<int64_t>(done + i);
        done += n;
    }
    return -1;
}

int64_t FaultServer::FileMismatch(const std::string& path, int64_t length) {
    // Reads up to length bytes in 1 MiB blocks. A file that cannot be opened gives 0, a short read
    // gives the offset where the data ran out, and bytes past length are not examined.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::vector<char> buffer(1 << 20);
    int64_t offset = 0;
    int64_t result = -1;
    while (offset < length) {
        const size_t want = static_cast<size_t>(
            std::min<int64_t>(length - offset, static_cast<int64_t>(buffer.size())));
        const size_t got = std::fread(buffer.data(), 1, want, f);
        const int64_t bad = FirstMismatch(offset, buffer.data(), got);
        if (bad >= 0 || got < want) {
            result = bad >= 0 ? bad : offset + static_cast<int64_t>(got);
            break;
        }
        offset += static_cast<int64_t>(got);
    }
    std::fclose(f);
    return result;
}
