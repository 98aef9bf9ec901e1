/*
 * Opens a film on a worker thread, which reads the ASF header, reports kReaderOpened, then sleeps
 * until a close is asked; the getters read the header under the same mutex from any thread. The
 * worker is joined only in the destructor, so m_thread stays joinable after a close and a second
 * Open returns kBusy: each reader serves one film. The destructor asks the close without setting
 * m_reportClose, so destruction sends no kReaderClosed.
 */
#include "rights/CMediaReader.h"

#include "platform/SystemError.h"

CMediaReader::CMediaReader(std::shared_ptr<const media::LicenceStore> store)
    : m_store(std::move(store)) {}

CMediaReader::~CMediaReader() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closeAsked = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

int32_t CMediaReader::Open(const QString& path, IReaderCallback* callback) {
    if (!callback) return platform::kInvalidArg;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) return kBusy;
    m_callback = callback;
    m_closeAsked = false;
    m_reportClose = false;
    m_thread = std::thread([this, path] { Work(path); });
    return 0;
}

int32_t CMediaReader::Close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second Close after one was already asked gives kNotOpen, so the closed report is sent
        // at most once.
        if (!m_thread.joinable() || m_closeAsked) return kNotOpen;
        m_closeAsked = true;
        m_reportClose = true;
    }
    m_cv.notify_all();
    return 0;
}

// The reader's own thread: reads the header, reports, then waits for the close.
void CMediaReader::Work(QString path) {
    media::AsfHeader header;
    // The header is read outside the lock, so the getters answer kNotOpen meanwhile instead of
    // blocking on the file read.
    const media::AsfResult read = media::ReadAsfHeader(path, header);
    IReaderCallback* callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (read.ok()) m_header = std::move(header);
        m_opened = read.ok();
        callback = m_callback;
    }
    // The callback runs without the lock held, so it may call GetDRMProperty or
    // GetAttributeByName, which take the same non-recursive mutex.
    callback->OnStatus(kReaderOpened, read.ok() ? 0 : read.code, nullptr);

    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate also covers a close asked before the worker reaches this wait, and spurious
    // wake-ups.
    m_cv.wait(lock, [this] { return m_closeAsked; });
    m_opened = false;
    m_header = media::AsfHeader();
    const bool report = m_reportClose;
    lock.unlock();
    if (report) callback->OnStatus(kReaderClosed, 0, nullptr);
}

int32_t CMediaReader::GetDRMProperty(const QString& name, size_t bufferBytes,
                                     LicenceStateBuffer& out) const {
    // out is emptied first, so every failure returns numStates 0 and no entries; an unknown name
    // is reported before the size and open checks.
    out = LicenceStateBuffer();
    QString action;
    if (name == QLatin1String("LicenseStateData.Play"))
        action = QString::fromLatin1(media::kActionPlay);
    else if (name == QLatin1String("LicenseStateData.Transfer.SDMI"))
        action = QString::fromLatin1(media::kActionTransfer);
    else
        return kNoProperty;
    if (bufferBytes < kStateHeadBytes) return kBufferTooSmall;

    media::LicenceStateData data;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_opened) return kNotOpen;
        if (!m_header.protection.present) {
            // Nothing protects the film: every action is allowed without limit.
            media::LicenceStateEntry unlimited;
            unlimited.category = 1;
            data.entries << unlimited;
        } else if (!m_store || !m_store->StateData(m_header.protection.keyId, action, data)) {
            return kNoLicence;
        }
    }
    out.numStates = static_cast<uint32_t>(data.entries.size());
    // numStates counts all entries while only those that fit are copied: bufferBytes 144 gives
    // (144 - 8) / 68 = 2 entries.
    const size_t fit = (bufferBytes - kStateHeadBytes) / kStateEntryBytes;
    for (const media::LicenceStateEntry& e : data.entries) {
        if (static_cast<size_t>(out.entries.size()) >= fit) break;
        media::LicenceStateEntry kept = e;
        // The structure has room for four counts and four dates.
        kept.counts = kept.counts.mid(0, 4);
        kept.dates = kept.dates.mid(0, 4);
        out.entries << kept;
    }
    return 0;
}

int32_t CMediaReader::GetAttributeByName(int stream, const QString& name,
                                         media::AsfAttribute& out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_opened) return kNotOpen;
    for (const media::AsfAttribute& a : m_header.attributes) {
        if (a.stream == stream && a.name == name) {
            out = a;
            return 0;
        }
    }
    return kNoProperty;
}
