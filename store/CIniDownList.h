#pragma once
// CIniDownList: the persistent list of the user's downloads. One INI file
// (CIniEx) in which every download is a section named by its title
// identifier vti_id, plus the section "General" for the list itself. Key names are in
// store/DownloadListKeys.h.
//
// Thread safety: every operation takes one lock for its whole run, so each operation
// is atomic. The lock is never held while calling out of the list, except into the
// store and the log.
//
// Persistence: a key that did not exist before is written to disk at once (a new
// record or a new file address is never lost); replacing an existing value changes
// memory only, and SetItemValue rewrites the file at most once per kWriteIntervalMs
// for such updates. Destroying the list writes the file when anything changed.
// Every write replaces the file atomically (see CIniEx.h).
//
// Ownership: a list file has one writer at a time across processes. Open takes an
// exclusive lock on "<file>.lock" beside it and keeps it until the list is closed or
// destroyed (the kernel drops it when the process dies). When another list holds
// the lock, Open reads nothing, OwnedElsewhere() is true and every change answers
// kNotOwner, so the list never writes a file another process keeps in memory.
//
// Lookups of records and keys are exact-case. Every value is read through
// CIniEx::GetValue, so it loses everything from its last ";" (addresses included).
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/NamedLock.h"
#include "store/CIniEx.h"

class CIniDownList {
public:
    // Result codes of the list operations.
    enum Result : int {
        kDone = 0,
        kEmptyId = 1,   // the vti_id is empty
        kExists = 2,    // AddItem: the record already exists
        kNoRecord = 3,  // no record of that vti_id
        kNotOwner = 4,  // another list holds the file (see OwnedElsewhere)
    };

    // Time-driven writes of SetItemValue happen at most this often.
    static constexpr qint64 kWriteIntervalMs = 10000;

    // Where the list reads the time; tests inject their own.
    struct Clocks {
        // Monotonic milliseconds, like the platform tick count (default: steady clock).
        std::function<qint64()> tickMs;
        // Seconds since 1970-01-01 UTC for Date (default: the system clock).
        std::function<qint64()> unixSeconds;
    };

    CIniDownList();
    explicit CIniDownList(Clocks clocks);
    // Takes the lock and calls WriteFile (writes only when something changed).
    ~CIniDownList();
    CIniDownList(const CIniDownList&) = delete;
    CIniDownList& operator=(const CIniDownList&) = delete;

    // Opens the list file (CIniEx::OpenIniFile: writes and resets a list already
    // open first). True when the file was read; false when it is missing or cannot be
    // opened for reading and writing: the list is then empty, and the first new key
    // creates the file.
    // False as well when another list owns the file.
    bool Open(const QString& path);
    // True after Open found the file's lock held by another list.
    bool OwnedElsewhere() const;

    // Creates the record: kEmptyId, kExists, or kDone after storing Date = now ("%d"
    // of the low 32 bits of the seconds since 1970), which writes the file at once.
    // Used with listkey::General by the manager to create the list's own section.
    int AddItem(const QString& id);

    // Stores "File<n>" = address in the record: kDone, kEmptyId, kNoRecord. A new key
    // writes the file at once; replacing an existing address changes memory only.
    int SetFile(const QString& id, int n, const QString& address);

    // Stores key = value in the record: kDone, kEmptyId, kNoRecord. A new key writes
    // the file at once. Then, when more than kWriteIntervalMs have passed since the
    // last time-driven write (initially tick 0), rewrites the file and remembers now.
    int SetItemValue(const QString& id, const QString& key, const QString& value);

    // The value of key in the record (cut at its last ";"); empty when either is
    // missing.
    QString GetItemValue(const QString& id, const QString& key) const;

    // The value of "File<n>"; empty when missing.
    QString GetFile(const QString& id, int n) const;

    // Empties list; appends the value of "File<n>" (also when empty or when the
    // record is missing); then the value of every key of the record that begins with
    // "Alternative<n>-" (exact case), in enumeration order.
    void GetFileAlternatives(const QString& id, int n, QStringList& list) const;

    // One more than the highest n over the record's keys that begin with "File"
    // (exact case), n being the leading decimal digits of the rest of the key (none:
    // 0, so "FileX" counts as file 0); 0 when no key begins with "File" or the record
    // is missing. File numbers must be dense from 0 for every file to be seen.
    int GetFileCount(const QString& id) const;

    // Empties list; appends every section name in enumeration order, less the first
    // one equal to "General" ignoring ASCII case (a second one stays).
    void GetItems(QStringList& list) const;

    // Empties list; appends the record names sorted ascending by their value of
    // sortKey (empty when missing), stable: equal values keep the enumeration order.
    // The empty name and every name equal to "General" ignoring ASCII case are left
    // out. "Progress", "Date" and "Duration" (ASCII case ignored) compare as numbers
    // (lenient::LeadingDouble: leading number, else 0); any other key compares the
    // values as strings with A-Z folded to a-z, other code units by value. An empty
    // sortKey gives the plain enumeration order. Same order as a stable exchange
    // sort of neighbours, in O(n log n).
    void GetItemList(const QString& sortKey, QStringList& list) const;

    // Removes the record and writes the file (when anything changed): kDone.
    int DeleteItem(const QString& id);

private:
    QString ValueLocked(const QString& id, const QString& key) const;

    mutable std::mutex m_lock;
    CIniEx m_store;
    std::unique_ptr<platform::NamedLock> m_owner;  // held while the file is open here
    bool m_ownedElsewhere = false;
    Clocks m_clocks;
    qint64 m_lastWrite = 0;  // tick of the last time-driven write
};
