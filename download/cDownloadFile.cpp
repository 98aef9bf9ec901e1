#include "download/cDownloadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "app/base/LenientNumber.h"
#include "app/base/Log.h"
#include "app/base/PartnerConfig.h"
#include "app/base/Settings.h"
#include "platform/Folders.h"
#include "platform/SystemError.h"

namespace {

Q_LOGGING_CATEGORY(lcDownload, "koval.download")

// A probe asks for one byte; a server that ignores the range is not read further.
constexpr qint64 kProbeBodyLimit = 64 * 1024;

QString ErrnoText(int err) {
    const QString text = platform::SystemText(platform::ResultFromErrno(err));
    return text.isEmpty() ? QStringLiteral("error %1").arg(err) : text;
}

QByteArray UserAgentHeader() {
    return QStringLiteral("User-Agent: Tavimo-%1_%2")
        .arg(PartnerConfig::Get().word, Settings::ProgramVersion())
        .toUtf8();
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Header values are ASCII: read their leading number as the list's numbers are read.
int64_t LeadingInt64(const QByteArray& text) {
    return lenient::LeadingInt64(QString::fromLatin1(text));
}

// Where a header's value starts (name matched ignoring case), or -1.
qsizetype FindHeader(const QByteArray& headers, const QByteArray& lowerPrefix) {
    const qsizetype at = headers.toLower().indexOf(lowerPrefix);
    return at < 0 ? -1 : at + lowerPrefix.size();
}

QByteArray RestOfLine(const QByteArray& text, qsizetype from) {
    qsizetype end = text.indexOf("\r\n", from);
    if (end < 0) end = text.size();
    return text.mid(from, end - from);
}

cSimpleException InternetError(const platform::HttpResult& r, bool download) {
    int32_t code = 0;
    switch (r.error) {
        case platform::HttpError::TimedOut:
            code = download ? 10019 : 10009;
            break;
        case platform::HttpError::NameNotResolved:
            code = download ? 10018 : 10008;
            break;
        case platform::HttpError::ConnectionReset:
            code = download ? 10017 : 10007;
            break;
        default:
            break;
    }
    return cSimpleException(code, QStringLiteral("CInternetException: ") + r.errorText.left(1024));
}

void LogStatus(const QString& address, int index, int status) {
    Log("*File : %s Alternative %d : Status : %d", qUtf8Printable(address), index, status);
}

// Gives the file its full length: blocks reserved where the filesystem can, else
// only the length set.
bool SetLength(int fd, int64_t size) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (st.st_size > size) return ftruncate(fd, size) == 0;
    if (fallocate(fd, 0, 0, size) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    return ftruncate(fd, size) == 0;
}

}  // namespace

// The local file during one download attempt: opened on the first response,
// written in blocks of kBlockBytes at the position, each block reported.
class cDownloadFile::Writer {
public:
    Writer(cDownloadFile& owner, const QString& address, int64_t limit)
        : m_d(owner), m_address(address), m_limit(limit) {}
    ~Writer() { Close(); }

    // A response with status 200 or 206 has arrived for the range starting at the
    // position and ending before `end`.
    void Begin(const platform::HttpResponse& r, int64_t end) {
        int64_t& position = m_d.m_file.position;
        m_end = std::min(end, m_d.m_file.size);
        if (m_fd < 0) {
            m_fd = ::open(QFile::encodeName(m_d.LocalPath()).constData(), O_RDWR | O_CLOEXEC);
            if (m_fd < 0)
                throw cSimpleException(
                    10013, QStringLiteral("Can not open local file to write : ") + m_d.LocalPath() +
                               QStringLiteral(" (") + ErrnoText(errno) + QLatin1Char(')'));
            m_fresh = true;
        }
        if (r.status == 200 && position != 0) {
            // The server sent the whole file instead of the range: its body belongs
            // at byte 0.
            Log("**Warning: Range ignored by the server, writing the whole file from byte 0");
            const int64_t back = position;
            position = 0;
            m_end = m_d.m_file.size;
            if (!m_fresh) {
                m_d.m_owner.SetSpeedBase(0);
                m_d.m_owner.OnByteWritten(m_d.m_file.n, -back, true);
            }
        } else if (r.status == 200) {
            m_end = m_d.m_file.size;
        } else if (const qsizetype at = FindHeader(r.headers, "content-range: bytes "); at >= 0) {
            const QByteArray range = RestOfLine(r.headers, at);
            if (LeadingInt64(range) != position)
                throw cSimpleException(
                    10011, QStringLiteral("Unexpected Content-Range: bytes %1 (asked from %2): %3")
                               .arg(QString::fromLatin1(range))
                               .arg(position)
                               .arg(m_address));
        }
        if (m_fresh) {
            m_fresh = false;
            m_d.m_owner.SetSpeedBase(position);
            m_d.m_owner.OnByteWritten(m_d.m_file.n, position, true);
        }
    }

    // A piece of the body: full blocks are written as they complete. False once
    // nothing more may be written (stop, limit or the end of the file).
    bool Take(const char* data, size_t size) {
        while (size > 0) {
            const char* block;
            if (m_fill == 0 && size >= static_cast<size_t>(kBlockBytes)) {
                block = data;
                data += kBlockBytes;
                size -= kBlockBytes;
            } else {
                const size_t take = std::min(static_cast<size_t>(kBlockBytes) - m_fill, size);
                std::memcpy(m_stage + m_fill, data, take);
                m_fill += take;
                data += take;
                size -= take;
                if (m_fill < static_cast<size_t>(kBlockBytes)) return true;
                block = m_stage;
                m_fill = 0;
            }
            if (!MayWrite()) return false;
            WriteBlock(block, kBlockBytes);
        }
        return true;
    }

    // The response ended. Its last, shorter block is written only when it completes
    // what was asked: otherwise the position stays a multiple of the block size, where
    // a later run can resume.
    void Finish() {
        const int64_t fill = static_cast<int64_t>(m_fill);
        m_fill = 0;
        if (fill > 0 && m_d.m_file.position + fill >= m_end && MayWrite())
            WriteBlock(m_stage, fill);
    }

    // True when the last response delivered everything it was asked for.
    bool ReachedEnd() const { return m_d.m_file.position >= m_end; }

    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    bool MayWrite() const {
        const int64_t position = m_d.m_file.position;
        return !m_d.m_owner.StopRequested() && position < m_d.m_file.size &&
               (m_limit == 0 || position < m_limit);
    }

    void WriteBlock(const char* data, int64_t length) {
        FileInfo& file = m_d.m_file;
        length = std::min(length, file.size - file.position);
        for (int64_t done = 0; done < length;) {
            const ssize_t n = ::pwrite(m_fd, data + done, static_cast<size_t>(length - done),
                                       static_cast<off_t>(file.position + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw cSimpleException(
                    0, QStringLiteral("CFileException: ") + ErrnoText(n < 0 ? errno : ENOSPC));
            done += n;
        }
        file.position += length;
        m_d.m_owner.OnByteWritten(file.n, length, false);
        if (m_d.IsFilm() && file.position >= kHeaderBytes && !m_d.m_owner.HeaderLoaded()) {
            Log("*Header Loaded vti_id:%s", qUtf8Printable(m_d.m_owner.VtiId()));
            m_d.m_owner.ReportHeaderLoaded();
        }
    }

    cDownloadFile& m_d;
    const QString& m_address;
    const int64_t m_limit;
    int m_fd = -1;
    bool m_fresh = false;  // opened, the starting position not yet reported
    int64_t m_end = 0;
    char m_stage[kBlockBytes];
    size_t m_fill = 0;
};

cDownloadFile::cDownloadFile(IDownloadOwner& owner, FileInfo& file, const QString& folder,
                             bool resumeAllowed, DownloadContext context)
    : m_owner(owner),
      m_file(file),
      m_folder(folder),
      m_resumeAllowed(resumeAllowed),
      m_localName(LocalNameOf(file.addresses.value(0))),
      m_context(std::move(context)) {
    const qsizetype dot = m_localName.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) m_extension = m_localName.mid(dot);
}

cDownloadFile::~cDownloadFile() = default;

QString cDownloadFile::LocalNameOf(const QString& address) {
    qsizetype end = address.size();
    if (const qsizetype q = address.indexOf(QLatin1Char('?')); q >= 0) end = q;
    if (const qsizetype f = address.indexOf(QLatin1Char('#')); f >= 0 && f < end) end = f;
    const QString path = address.left(end);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool cDownloadFile::IsFilmName(const QString& name) {
    return name.endsWith(QLatin1String(".wmv"), Qt::CaseInsensitive);
}

bool cDownloadFile::IsFilm() const {
    return IsFilmName(m_localName);
}

QString cDownloadFile::LocalPath() const {
    // The name comes from the server's address: it must name a file directly inside
    // the film's folder.
    const QString& name = m_localName;
    if (m_folder.isEmpty() || name.isEmpty() || name == QLatin1String(".") ||
        name == QLatin1String("..") || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        throw cSimpleException(10013, QStringLiteral("Refused local file name \"%1\": it does not "
                                                     "name a file inside the folder %2")
                                          .arg(name, m_folder));
    return m_folder + QLatin1Char('/') + name;
}

void cDownloadFile::EnsureSession() {
    if (m_session) return;
    qCDebug(lcDownload) << ">>> NewSession";
    m_session = std::make_unique<platform::HttpSession>(QStringLiteral("Tavimo"), m_context.http);
}

bool cDownloadFile::Reposition(int64_t position) {
    m_file.position = position;
    m_owner.OnByteWritten(m_file.n, 0, true);
    // A stopped owner drops its reports, and a stop stays asked: without one now, the
    // report has reached the list.
    return !m_owner.StopRequested();
}

bool cDownloadFile::IsAllowedHost(const QString& host, const PartnerConfig& config) {
    if (!host.isEmpty() && host == config.downloadHost) return true;
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() < 3) return false;
    const QString domain = labels[labels.size() - 2] + QLatin1Char('.') + labels.last();
    return config.domains.contains(domain, Qt::CaseSensitive);
}

platform::HttpUrl cDownloadFile::CheckUrl(const QString& address) {
    platform::HttpUrl url;
    if (!platform::ParseUrl(address, url))
        throw cSimpleException(10001, QStringLiteral("Malformed address: ") + address);
    if (url.scheme != QLatin1String("http"))
        throw cSimpleException(10002, QStringLiteral("Not HTTP: ") + address);
    if (!IsAllowedHost(url.host, PartnerConfig::Get()))
        throw cSimpleException(10003, QStringLiteral("Invalid download server: ") + url.host);
    return url;
}

platform::HttpResult cDownloadFile::Fetch(const QString& address, int index,
                                          const QList<QByteArray>& headers,
                                          const platform::HttpHandlers& handlers) {
    QString url = address;
    for (int hop = 0;; ++hop) {
        QString target;
        platform::HttpHandlers h = handlers;
        h.response = [&](const platform::HttpResponse& r) {
            if (IsRedirect(r.status) && !r.location.isEmpty() && hop < kMaxRedirects) {
                LogStatus(address, index, r.status);
                target = r.location;
                return false;
            }
            return handlers.response(r);
        };
        const platform::HttpResult result = m_session->Get(url, headers, h);
        if (target.isEmpty()) return result;
        // Every hop must lead to an allowed server.
        Log("*Redirected to : %s", qUtf8Printable(target));
        CheckUrl(target);
        url = target;
    }
}

int64_t cDownloadFile::GetSize() {
    const QStringList addresses =
        m_file.addresses.isEmpty() ? QStringList{QString()} : m_file.addresses;
    std::optional<cSimpleException> last;
    for (int i = 0; i < addresses.size(); ++i) {
        if (m_owner.StopRequested()) return 0;
        const QString& address = addresses[i];
        try {
            CheckUrl(address);
            EnsureSession();
            std::optional<platform::HttpResponse> answer;
            qint64 bodyBytes = 0;
            platform::HttpHandlers h;
            h.response = [&](const platform::HttpResponse& r) {
                LogStatus(address, i, r.status);
                if (r.status != 200 && r.status != 206)
                    throw cSimpleException(10011,
                                           QStringLiteral("CHttpFile: Status %1").arg(r.status));
                answer = r;
                return true;
            };
            // The body is read (so the connection can serve the next request) only
            // while it stays small; a broken body does not matter once the headers are in.
            h.body = [&](const char*, size_t n) {
                bodyBytes += static_cast<qint64>(n);
                return bodyBytes <= kProbeBodyLimit;
            };
            h.cancelled = [&] { return m_owner.StopRequested(); };
            const platform::HttpResult result =
                Fetch(address, i, {UserAgentHeader(), "Range: bytes=0-0"}, h);
            if (!answer) {
                if (result.ended) return 0;  // stopped
                throw InternetError(result, false);
            }
            int64_t size = 0;
            m_ranges = true;
            if (const qsizetype at = FindHeader(answer->headers, "content-range: bytes 0-0/");
                at >= 0) {
                size = LeadingInt64(RestOfLine(answer->headers, at));
                if (size < 0) {
                    // A size above 2 GiB sent as a negative 32-bit number.
                    const qsizetype line = answer->headers.lastIndexOf('\n', at) + 1;
                    Log("**Warning: Negative size : %s",
                        RestOfLine(answer->headers, line).constData());
                    size = static_cast<int64_t>(static_cast<uint32_t>(size));
                }
            } else if (const qsizetype length = FindHeader(answer->headers, "\r\ncontent-length:");
                       answer->status == 200 && length >= 0) {
                // The server ignored the range and sent the whole file: its length is
                // the size, and the file is fetched whole, from byte 0.
                size = LeadingInt64(RestOfLine(answer->headers, length));
                m_ranges = false;
                Log("**Warning: Range ignored by the server, the whole file is fetched");
            }
            Log("**Content-Length: %lld", static_cast<long long>(size));
            // An answer that does not give the size would let an empty film pass
            // for a complete one.
            if (size <= 0 && IsFilm())
                throw cSimpleException(10011, QStringLiteral("CHttpFile: the size of the file is "
                                                             "unknown (status %1)")
                                                  .arg(answer->status));
            return size;
        } catch (const cSimpleException& e) {
            last = e;
        } catch (...) {
            last = UnknownException("cDownloadFile::GetSize");
        }
        if (i + 1 < addresses.size())
            m_owner.PostAddressError(std::make_unique<cSimpleException>(*last));
    }
    m_session.reset();
    if (IsFilm()) throw *last;
    Log("**Ignored : #%d %s", last->Code(), qUtf8Printable(last->Message()));
    return 0;
}

int cDownloadFile::PrepaireDownload() {
    try {
        if (m_owner.StopRequested()) return 0;
        const QString path = LocalPath();
        EnsureSession();
        const int64_t size = GetSize();
        // A probe cut short by a stop says nothing about the size.
        if (m_owner.StopRequested()) return 0;
        if (m_file.size < 0 || (size > 0 && size != m_file.size)) {
            Log("Different size found for the remote file ! The transfer will restart.");
            m_file.size = size;
            // The position goes to the list first: a run of this download that reads
            // the list in between must not find the new size with no position, since
            // it would take the file it finds for a complete one.
            // A stopped owner drops the report: then nothing else may change either.
            if (!Reposition(0)) return 0;
            m_owner.PostSizeChanged(
                std::make_unique<FileSizeRecord>(FileSizeRecord{m_owner.VtiId(), m_file.n, size}));
        }
        if (m_file.size == 0) return 0;

        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        const bool exists = ::stat(native.constData(), &st) == 0;
        const int64_t localLength = exists ? static_cast<int64_t>(st.st_size) : 0;
        if (localLength != m_file.size) {
            const int64_t free = m_context.FreeSpace(m_folder);
            const int64_t needed = m_file.size - localLength;
            // The margin of a tenth of the file must be exceeded, not just reached. When
            // the free space cannot be read (no such folder), the file operations below
            // report the real cause.
            if (free >= 0 && !(free - needed > m_file.size / 10))
                throw cSimpleException(2001,
                                       QStringLiteral("Free disk space available: %1 / %2 needed")
                                           .arg(free)
                                           .arg(needed));
        }

        int fd;
        if (exists) {
            if (m_file.position < 0) {
                Log("Position not in ini file !");
                m_file.position = localLength;
                m_owner.OnByteWritten(m_file.n, 0, true);
                m_owner.ReportCompletion();
            }
            fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                throw cSimpleException(
                    10013, QStringLiteral("Can not open local file to expand : ") + path +
                               QStringLiteral(" (") + ErrnoText(errno) + QLatin1Char(')'));
        } else {
            // No file is made whose position the list may not hold.
            if (!Reposition(0)) return 0;
            fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                throw cSimpleException(
                    10013, QStringLiteral("Can not create local file for expansion : ") + path +
                               QStringLiteral(" (") + ErrnoText(errno) + QLatin1Char(')'));
        }
        if (!SetLength(fd, m_file.size)) Log("Could not inflate file !");
        ::close(fd);
        return 1;
    } catch (const cSimpleException&) {
        throw;
    } catch (...) {
        throw UnknownException("cDownloadThread::PrepaireDownload");
    }
}

void cDownloadFile::DownloadFrom(const QString& address, int index, int64_t limit) {
    int64_t& position = m_file.position;
    const int64_t size = m_file.size;
    // A run may only resume at a block boundary (or at the end): anything else was
    // not written by whole blocks and is fetched again.
    const bool resumable =
        position == size || (position >= 0 && position < size && position % kBlockBytes == 0);
    if (!m_resumeAllowed || !resumable || (!m_ranges && position != size)) Reposition(0);

    Writer writer(*this, address, limit);
    while (position < size && !m_owner.StopRequested() && (limit == 0 || position < limit)) {
        const int64_t first = position;
        const int64_t last = size - position >= kRangeBytes ? position + kRangeBytes - 1 : size;
        // Without ranges the whole file is asked for: "Range:" with no value sends no
        // such header.
        const QByteArray range =
            m_ranges ? "Range: bytes=" + QByteArray::number(static_cast<qlonglong>(first)) + '-' +
                           QByteArray::number(static_cast<qlonglong>(last))
                     : QByteArray("Range:");
        platform::HttpHandlers h;
        h.response = [&](const platform::HttpResponse& r) {
            LogStatus(address, index, r.status);
            if (r.status != 200 && r.status != 206)
                throw cSimpleException(10011,
                                       QStringLiteral("HTTP code %1: ").arg(r.status) + address);
            writer.Begin(r, last + 1);
            return true;
        };
        h.body = [&](const char* data, size_t n) { return writer.Take(data, n); };
        h.cancelled = [&] { return m_owner.StopRequested(); };
        const platform::HttpResult result = Fetch(address, index, {UserAgentHeader(), range}, h);
        writer.Finish();
        if (result.error != platform::HttpError::None &&
            result.error != platform::HttpError::Truncated)
            throw InternetError(result, true);
        // An answer that ended before its range did (cut off, or shorter than asked)
        // ends the attempt; asking again could loop for ever.
        if (!result.ended && !writer.ReachedEnd()) break;
    }
    writer.Close();
    const bool complete = position >= size || (limit > 0 && position >= limit);
    if (!complete && !m_owner.StopRequested())
        throw cSimpleException(10020,
                               QStringLiteral("Failed to read the entire file : ") + LocalPath());
}

int cDownloadFile::DoTheDownload(int64_t limit) {
    if (m_owner.StopRequested()) return 0;
    if (m_file.size == 0) return 1;
    const QStringList addresses =
        m_file.addresses.isEmpty() ? QStringList{QString()} : m_file.addresses;
    for (int i = 0; i < addresses.size(); ++i) {
        std::optional<cSimpleException> failure;
        try {
            CheckUrl(addresses[i]);
            if (!m_session) return 0;
            DownloadFrom(addresses[i], i, limit);
            break;
        } catch (const cSimpleException& e) {
            failure = e;
        } catch (...) {
            failure = UnknownException("cDownloadFile::DoTheDownload");
        }
        if (i + 1 == addresses.size()) throw *failure;
        m_owner.PostAddressError(std::make_unique<cSimpleException>(*failure));
    }
    return m_owner.StopRequested() ? 0 : 1;
}
