#pragma once
// One file of a download, moved from the download servers to the film's folder:
// probe the remote size, check the disk, pre-size the local file, then fetch the
// missing bytes with ranged GET requests and write them in place, so a later run
// resumes where this one stopped. Each address of the file is tried in order.
#include <QString>
#include <cstdint>
#include <memory>

#include "download/DownloadContext.h"
#include "download/FileInfo.h"
#include "download/IDownloadOwner.h"
#include "platform/Http.h"

struct PartnerConfig;

class cDownloadFile {
public:
    // Most bytes asked for by one download request.
    static constexpr int64_t kRangeBytes = 104857600;
    // The unit of writes and progress reports; resumption starts on its boundaries.
    static constexpr int64_t kBlockBytes = 4096;
    // Position from which a film's header is on disk.
    static constexpr int64_t kHeaderBytes = 20480;
    // Redirects followed for one request.
    static constexpr int kMaxRedirects = 10;

    // Takes the local name and extension from the first address; opens nothing.
    // The owner and the file entry must outlive this object.
    cDownloadFile(IDownloadOwner& owner, FileInfo& file, const QString& folder, bool resumeAllowed,
                  DownloadContext context = {});
    ~cDownloadFile();
    cDownloadFile(const cDownloadFile&) = delete;
    cDownloadFile& operator=(const cDownloadFile&) = delete;

    // Probes the size, checks the disk and pre-sizes the local file: 1 when there is
    // something to fetch, 0 when not (stopped, or size 0). Throws cSimpleException.
    int PrepaireDownload();
    // The remote size from the first address that answers; 0 when stopped or when a
    // file other than the film cannot be probed or sized. Throws for the film.
    int64_t GetSize();
    // Fetches the missing bytes (up to the limit when it is not 0): 1 when complete or
    // the limit is reached, 0 when stopped or without a session. Throws cSimpleException.
    int DoTheDownload(int64_t limit = 0);

    const QString& LocalName() const { return m_localName; }
    const QString& Extension() const { return m_extension; }

    // Checks an address before it is contacted: parsed, HTTP, allowed host.
    // Throws 10001, 10002 or 10003.
    static platform::HttpUrl CheckUrl(const QString& address);
    // The allowed-server rule: one of the four domains equals the host's last two
    // labels (hosts of three labels or more), or the host is the download host.
    static bool IsAllowedHost(const QString& host, const PartnerConfig& config);

    // The local file name of an address: the last segment of its path, without the
    // query or fragment.
    static QString LocalNameOf(const QString& address);
    // True when the name is the film's (extension ".wmv", any case).
    static bool IsFilmName(const QString& name);

private:
    class Writer;

    bool IsFilm() const;
    QString LocalPath() const;
    void EnsureSession();
    // Sets the position and reports it synchronously; false when a stop was asked, in
    // which case the report may not have reached the list.
    bool Reposition(int64_t position);
    // One GET of an address, following redirects to allowed hosts only.
    platform::HttpResult Fetch(const QString& address, int index, const QList<QByteArray>& headers,
                               const platform::HttpHandlers& handlers);
    // Downloads from one address until complete, stopped or failed (throws).
    void DownloadFrom(const QString& address, int index, int64_t limit);

    IDownloadOwner& m_owner;
    FileInfo& m_file;
    QString m_folder;
    bool m_resumeAllowed;
    QString m_localName;
    QString m_extension;
    DownloadContext m_context;
    // False once the size came from a whole answer to the probe: the server does not
    // serve ranges, so the file is fetched from byte 0 in one request.
    bool m_ranges = true;
    std::unique_ptr<platform::HttpSession> m_session;
};
