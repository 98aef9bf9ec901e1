/*
 * Implements the download list over one CIniEx store guarded by one mutex, taken at the start of
 * every public method; the private ValueLocked reads without taking it, so only callers already
 * holding the lock use it. Open writes and drops any file it held, then takes the lock file beside
 * the list, and the ownership flag it sets makes every change answer kNotOwner. Changes go through
 * the store, which writes a new key at once; SetItemValue adds a rewrite driven by the injected
 * tick clock. GetItemList pairs each name with a numeric or ASCII-folded key and sorts the pairs
 * stably.
 */
#include "store/CIniDownList.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "app/base/LenientNumber.h"
#include "app/base/Log.h"
#include "store/DownloadListKeys.h"

namespace {

// Milliseconds of the steady clock, the default tick source; it does not jump when the wall clock
// is changed.
qint64 SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 SystemSeconds() {
    return static_cast<qint64>(std::time(nullptr));
}

// Folds only A-Z, so non-ASCII letters keep their case and compare as different code units.
char16_t FoldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

bool EqualsIgnoringAsciiCase(QStringView a, QStringView b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i].unicode()) != FoldAscii(b[i].unicode())) return false;
    return true;
}

// Decides between numeric and string comparison in GetItemList; "DATE" or "progress" count as
// numeric too.
bool IsNumericSortKey(const QString& key) {
    return EqualsIgnoringAsciiCase(key, u"Progress") || EqualsIgnoringAsciiCase(key, u"Date") ||
           EqualsIgnoringAsciiCase(key, u"Duration");
}

// The folded copy's operator< compares code units by value, which gives the string order
// GetItemList documents.
std::u16string FoldedCopy(const QString& s) {
    std::u16string out(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
    for (char16_t& c : out) c = FoldAscii(c);
    return out;
}

// Sorts names by keys ascending, keeping the given order among equal keys: the
// order an exchange sort (swap neighbours only when the earlier is strictly
// greater, until a pass makes no swap) produces, since both are stable sorts by the
// same total preorder.
template <class Key>
void StableSortByKey(std::vector<std::pair<Key, QString>>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

CIniDownList::CIniDownList() : CIniDownList(Clocks{}) {}

CIniDownList::CIniDownList(Clocks clocks) : m_clocks(std::move(clocks)) {
    // Each missing clock is filled separately, so a Clocks that sets only one function still gets
    // the default for the other.
    if (!m_clocks.tickMs) m_clocks.tickMs = SteadyMs;
    if (!m_clocks.unixSeconds) m_clocks.unixSeconds = SystemSeconds;
}

CIniDownList::~CIniDownList() {
    // Pending changes are written under the lock; WriteFile writes only when something changed.
    std::lock_guard<std::mutex> lock(m_lock);
    m_store.WriteFile();
    m_store.ResetContent();
}

bool CIniDownList::Open(const QString& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The file open so far is written and let go before another is taken.
    m_store.WriteFile();
    m_store.ResetContent();
    m_owner.reset();
    m_ownedElsewhere = false;
    auto owner = platform::NamedLock::OnFile(path + QStringLiteral(".lock"));
    // When TryLock fails but the lock file is open, another process holds it. When the lock file
    // cannot be opened at all, the list goes on without an owner lock and m_owner stays null.
    if (!owner->TryLock()) {
        // No lock file can be made (read-only folder): the list still works alone.
        if (owner->IsOpen()) {
            m_ownedElsewhere = true;
            Log("Download list %s is owned by another process: it is left alone",
                path.toLocal8Bit().constData());
            return false;
        }
    } else {
        m_owner = std::move(owner);
    }
    return m_store.OpenIniFile(path);
}

bool CIniDownList::OwnedElsewhere() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ownedElsewhere;
}

int CIniDownList::AddItem(const QString& id) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Ownership is checked before the id, so an empty id on a list owned elsewhere answers
    // kNotOwner.
    if (m_ownedElsewhere) return kNotOwner;
    if (id.isEmpty()) return kEmptyId;
    if (m_store.SectionExists(id)) return kExists;
    // The date is the low 32 bits of the time in seconds, as a signed number: the
    // format other readers of the list expect.
    const auto date = static_cast<qint32>(static_cast<quint32>(m_clocks.unixSeconds()));
    m_store.SetValue(id, listkey::Date, QString::number(date));
    return kDone;
}

int CIniDownList::SetFile(const QString& id, int n, const QString& address) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ownedElsewhere) return kNotOwner;
    if (id.isEmpty()) return kEmptyId;
    if (!m_store.SectionExists(id)) return kNoRecord;
    m_store.SetValue(id, listkey::FileKey(n), address);
    return kDone;
}

int CIniDownList::SetItemValue(const QString& id, const QString& key, const QString& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ownedElsewhere) return kNotOwner;
    if (id.isEmpty()) return kEmptyId;
    if (!m_store.SectionExists(id)) return kNoRecord;
    m_store.SetValue(id, key, value);
    const qint64 now = m_clocks.tickMs();
    // The write happens only when strictly more than 10000 ms have passed. With m_lastWrite
    // starting at 0, a tick of 12000 writes at once and the next write comes at tick 22001 or
    // later.
    if (now - m_lastWrite > kWriteIntervalMs) {
        m_store.WriteFile();
        m_lastWrite = now;
    }
    return kDone;
}

QString CIniDownList::ValueLocked(const QString& id, const QString& key) const {
    return m_store.GetValue(id, key, QString());
}

QString CIniDownList::GetItemValue(const QString& id, const QString& key) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return ValueLocked(id, key);
}

QString CIniDownList::GetFile(const QString& id, int n) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return ValueLocked(id, listkey::FileKey(n));
}

void CIniDownList::GetFileAlternatives(const QString& id, int n, QStringList& list) const {
    std::lock_guard<std::mutex> lock(m_lock);
    list.clear();
    // The File<n> value comes first even when empty, so the list always has at least one entry.
    list.append(ValueLocked(id, listkey::FileKey(n)));
    const QString prefix = listkey::AlternativePrefix(n);
    m_store.ForEachKey(id, [&](const QString& key, const QString& stored) {
        if (key.startsWith(prefix)) list.append(CIniEx::CutAtLastSemicolon(stored));
    });
}

int CIniDownList::GetFileCount(const QString& id) const {
    std::lock_guard<std::mutex> lock(m_lock);
    // Starting at -1 makes a record with no File key count 0. Keys File0 and File2 give 2 + 1 = 3,
    // and "FileX" gives 0 + 1 = 1. Capping at INT_MAX - 1 keeps the +1 from overflowing.
    int highest = -1;
    m_store.ForEachKey(id, [&](const QString& key, const QString&) {
        if (key.startsWith(listkey::File))
            highest = std::max(highest,
                               lenient::LeadingDigits(QStringView(key).mid(listkey::File.size())));
    });
    return std::min(highest, INT_MAX - 1) + 1;
}

void CIniDownList::GetItems(QStringList& list) const {
    std::lock_guard<std::mutex> lock(m_lock);
    list.clear();
    // Only the first "General" section is skipped; a second one is listed like any record.
    bool generalSkipped = false;
    m_store.ForEachSection([&](const QString& name) {
        if (!generalSkipped && EqualsIgnoringAsciiCase(name, listkey::General)) {
            generalSkipped = true;
            return;
        }
        list.append(name);
    });
}

void CIniDownList::GetItemList(const QString& sortKey, QStringList& list) const {
    std::lock_guard<std::mutex> lock(m_lock);
    QStringList names;
    m_store.ForEachSection([&](const QString& name) {
        // Unlike GetItems, this drops the empty name and every "General", not just the first.
        if (!name.isEmpty() && !EqualsIgnoringAsciiCase(name, listkey::General)) names.append(name);
    });
    list.clear();
    list.reserve(names.size());
    if (sortKey.isEmpty()) {  // every value is empty: the enumeration order
        list = std::move(names);
        return;
    }
    if (IsNumericSortKey(sortKey)) {
        std::vector<std::pair<double, QString>> rows;
        rows.reserve(static_cast<size_t>(names.size()));
        for (QString& name : names) {
            // Example: "12.5abc" sorts as 12.5, and a missing value sorts as 0.
            const double number = lenient::LeadingDouble(ValueLocked(name, sortKey));
            rows.emplace_back(number, std::move(name));
        }
        StableSortByKey(rows);
        for (auto& row : rows) list.append(std::move(row.second));
    } else {
        std::vector<std::pair<std::u16string, QString>> rows;
        rows.reserve(static_cast<size_t>(names.size()));
        for (QString& name : names) {
            std::u16string folded = FoldedCopy(ValueLocked(name, sortKey));
            rows.emplace_back(std::move(folded), std::move(name));
        }
        StableSortByKey(rows);
        for (auto& row : rows) list.append(std::move(row.second));
    }
}

// A missing id still answers kDone; the write happens only when RemoveSection actually removed
// something.
int CIniDownList::DeleteItem(const QString& id) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ownedElsewhere) return kNotOwner;
    m_store.RemoveSection(id);
    m_store.WriteFile();
    return kDone;
}
