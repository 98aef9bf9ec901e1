#pragma once
// The asynchronous film reader the licence-state reader works with: it opens a
// film on a thread of its own and reports the open and the close through its
// callback; once open it answers the film's licence-state data per action and
// its header attributes by name. Films are read with our ASF reader; licences
// come from the licence store.
#include <QList>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/media/AsfHeader.h"
#include "platform/media/Licence.h"
#include "rights/ReaderCallback.h"

// Licence-state data as the reader hands it out: the number of entries the
// licence has, and as many of them as the caller's buffer holds.
struct LicenceStateBuffer {
    uint32_t numStates = 0;
    QList<media::LicenceStateEntry> entries;  // at most numStates
};

class CMediaReader {
public:
    // Bytes one licence-state entry takes in the caller's buffer (stream,
    // category, four counts and four 64-bit dates with their numbers, a flag)
    // and the bytes before the first entry (size and number of entries).
    static constexpr size_t kStateEntryBytes = 68;
    static constexpr size_t kStateHeadBytes = 8;

    // Results of our own (negative: failure).
    static constexpr int32_t kNotOpen = static_cast<int32_t>(0x8000FFFFu);  // nothing is open
    static constexpr int32_t kNoLicence =
        static_cast<int32_t>(0xC00D2712u);  // no licence for the film
    static constexpr int32_t kNoProperty =
        static_cast<int32_t>(0xC00D07F0u);  // unknown property or attribute
    static constexpr int32_t kBufferTooSmall = static_cast<int32_t>(0xC00D07D8u);
    static constexpr int32_t kBusy = static_cast<int32_t>(0xC00D001Au);  // opened already

    // Licences are looked up in `store`; null: a protected film has no licence.
    explicit CMediaReader(std::shared_ptr<const media::LicenceStore> store);
    // Closes an open film (without a report) and waits for the reader's thread.
    ~CMediaReader();
    CMediaReader(const CMediaReader&) = delete;
    CMediaReader& operator=(const CMediaReader&) = delete;

    // Starts opening a film; the callback gets kReaderOpened with the outcome.
    // The callback must outlive the reader.
    int32_t Open(const QString& path, IReaderCallback* callback);
    // Closes the film; the callback gets kReaderClosed.
    int32_t Close();

    // "LicenseStateData.Play" and "LicenseStateData.Transfer.SDMI": the
    // licence-state data of that action with the entries that fit in
    // bufferBytes. A film without protection reports one unlimited entry; a
    // protected film without a valid licence fails with kNoLicence.
    int32_t GetDRMProperty(const QString& name, size_t bufferBytes, LicenceStateBuffer& out) const;
    // A header attribute of a stream (0: the whole file) by name.
    int32_t GetAttributeByName(int stream, const QString& name, media::AsfAttribute& out) const;

private:
    void Work(QString path);

    std::shared_ptr<const media::LicenceStore> m_store;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread m_thread;
    IReaderCallback* m_callback = nullptr;
    bool m_opened = false;  // the header was read
    bool m_closeAsked = false;
    bool m_reportClose = false;
    media::AsfHeader m_header;
};
