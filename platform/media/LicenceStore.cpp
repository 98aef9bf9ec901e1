/*
 * Keeps signed licences in a folder private to the user, one JSON file per key id, and counts how
 * much of each right has been used. Add and AcquireFromUrl verify a document before storing it.
 * Add and Consume do their read-modify-write under an flock on the folder's .lock file and replace
 * the file atomically, while HasLicence, StateData and PlayKey read without the lock. Every read
 * goes through Load, which leaves out licences that fail verification, belong to another key id or
 * carry a damaged consumption record. Film creation times are kept in an extended attribute when
 * allowed, otherwise in one shared JSON file under the default folder.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/Folders.h"
#include "platform/Http.h"
#include "platform/media/Licence.h"

namespace media {

namespace {

constexpr int kMaxStoredLicences = 32;  // per key id; the oldest go first
// Load and the creation-time reads ignore any file larger than this: room for 32 licences of at
// most kMaxLicenceBytes each, plus 1024 bytes per licence for its JSON record.
constexpr int kMaxStoreFile = kMaxStoredLicences * (kMaxLicenceBytes + 1024);
// The hop loop runs hops 0 through 5, so at most six requests are made, five of them redirected.
constexpr int kMaxRedirects = 5;
// One deadline for the whole acquisition across all hops, checked by the cancelled handler.
constexpr auto kAcquireDeadline = std::chrono::seconds(30);
const char kCreationAttribute[] = "user.koval.created";

// When false, creation times are read from and written to the JSON file only; set through
// UseCreationTimeAttribute.
std::atomic<bool> g_useAttribute{true};

// Always returns false, so a caller can write `return Fail(why, ...)`; the reason is stored only
// when why is non-null.
bool Fail(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

int64_t Now() {
    return QDateTime::currentSecsSinceEpoch();
}

// One licence as kept in a store file, with what has been consumed of each right.
struct StoredLicence {
    // Kept byte for byte because every Load verifies it again and Add compares it to find
    // duplicates.
    QByteArray document;  // the signed document exactly as received
    LicenceDocument doc;
    // consumed[action][i] counts uses of entry i of doc.rights[action]; the list may be shorter
    // than the entries, and a missing count reads as 0.
    QMap<QString, QList<uint32_t>> consumed;  // per action, per entry
};

// The store's folder, private to the user.
bool MakePrivateFolder(const QString& folder) {
    // mkpath also succeeds for an existing folder, so the chmod tightens an existing folder too;
    // if either step fails, the lock is never taken.
    if (!QDir().mkpath(folder)) return false;
    return ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

// Holds the store's lock file (flock) for one read-modify-write, across threads
// and processes.
class StoreLock {
public:
    // On any failure m_fd stays -1, so Held() reports false and callers give up.
    explicit StoreLock(const QString& folder) {
        if (!MakePrivateFolder(folder)) return;
        m_fd = ::open(QFile::encodeName(folder + QStringLiteral("/.lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            // Blocks until the exclusive lock is granted, retrying only when a signal interrupts
            // the wait.
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~StoreLock() {
        // Closing the descriptor also drops the flock, so the lock lasts exactly as long as this
        // object.
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// QSaveFile writes to a temporary file and renames it on commit, so a reader without the lock sees
// either the old file or the new one, never a partial write.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) return false;
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return true;
}

// Reads the licences of a key id from its file. A licence that does not verify,
// is for another key id, or whose record is damaged is left out and logged.
QList<StoredLicence> Load(const QString& path, const QString& keyId, const QByteArray& publicKey) {
    QList<StoredLicence> out;
    QFile file(path);
    // A missing file means no licences yet, not an error.
    if (!file.exists()) return out;
    if (!file.open(QIODevice::ReadOnly)) {
        MediaLog(QStringLiteral("[Licence] cannot read %1").arg(path));
        return out;
    }
    // The size is checked before readAll, so an oversized file is never read into memory.
    if (file.size() > kMaxStoreFile) {
        MediaLog(QStringLiteral("[Licence] ignored %1: file too large").arg(path));
        return out;
    }
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll());
    const QJsonObject top = json.object();
    // The file is ignored as a whole unless it is a JSON object whose keyId matches exactly and
    // that holds a licences array.
    if (!json.isObject() || top.value(QStringLiteral("keyId")).toString() != keyId ||
        !top.value(QStringLiteral("licences")).isArray()) {
        MediaLog(
            QStringLiteral("[Licence] ignored %1: not a licence file for %2").arg(path, keyId));
        return out;
    }
    int index = 0;
    for (const QJsonValue& v : top.value(QStringLiteral("licences")).toArray()) {
        // index is 1-based and used only in log lines.
        ++index;
        StoredLicence s;
        const QJsonObject o = v.toObject();
        s.document = o.value(QStringLiteral("document")).toString().toUtf8();
        QString why;
        // ParseLicence checks the signature against publicKey. When it succeeds but the key id
        // differs, why stays empty, which is how the log line tells the two cases apart.
        if (!ParseLicence(s.document, publicKey, s.doc, &why) || s.doc.keyId != keyId) {
            MediaLog(QStringLiteral("[Licence] ignored licence %1 of %2: %3")
                         .arg(index)
                         .arg(path, why.isEmpty() ? QStringLiteral("another key id") : why));
            continue;
        }
        bool damaged = false;
        const QJsonObject consumed = o.value(QStringLiteral("consumed")).toObject();
        for (auto it = s.doc.rights.begin(); it != s.doc.rights.end(); ++it) {
            const QJsonArray used = consumed.value(it.key()).toArray();
            QList<uint32_t> counts;
            for (int i = 0; i < it.value().size(); ++i) {
                // Positions past the end of the stored array read as 0, so a short consumption
                // array is padded with zeros.
                const QJsonValue u = i < used.size() ? used[i] : QJsonValue(0);
                const double d = u.toDouble(-1);
                if (!u.isDouble() || d < 0 || d > 4294967295.0 ||
                    d != static_cast<double>(static_cast<uint32_t>(d)))
                    damaged = true;
                counts << static_cast<uint32_t>(d < 0 ? 0 : d);
            }
            // Only actions present in the licence's rights are kept; counts stored for any other
            // action are discarded here and vanish at the next Save.
            s.consumed.insert(it.key(), counts);
        }
        if (damaged) {
            MediaLog(
                QStringLiteral("[Licence] ignored licence %1 of %2: damaged consumption record")
                    .arg(index)
                    .arg(path));
            continue;
        }
        out << s;
    }
    return out;
}

// Writes the licences in list order, oldest first, which FindUsable's newest-first scan and Add's
// trimming from the front rely on.
bool Save(const QString& path, const QString& keyId, const QList<StoredLicence>& licences) {
    QJsonArray list;
    for (const StoredLicence& s : licences) {
        QJsonObject consumed;
        for (auto it = s.consumed.begin(); it != s.consumed.end(); ++it) {
            QJsonArray counts;
            // Every uint32_t value is exactly representable as a double, so counts survive the
            // JSON round trip.
            for (uint32_t c : it.value()) counts.append(static_cast<double>(c));
            consumed.insert(it.key(), counts);
        }
        list.append(QJsonObject{{QStringLiteral("document"), QString::fromUtf8(s.document)},
                                {QStringLiteral("consumed"), consumed}});
    }
    const QJsonObject top{{QStringLiteral("keyId"), keyId}, {QStringLiteral("licences"), list}};
    return WriteFileAtomically(path, QJsonDocument(top).toJson(QJsonDocument::Indented));
}

// The newest usable right of an action: its licence and entry index, or false.
bool FindUsable(const QList<StoredLicence>& licences, const QString& action, int64_t filmCreated,
                int& licence, int& entry) {
    // Scans from the newest licence back, and entries in order within each; the first entry
    // RightUsable accepts wins. RightUsable gets the entry's consumed count, the current time, the
    // film's creation time and the licence's issue time.
    const int64_t now = Now();
    for (int l = licences.size() - 1; l >= 0; --l) {
        const QList<LicenceStateEntry> entries = licences[l].doc.rights.value(action);
        const QList<uint32_t> consumed = licences[l].consumed.value(action);
        for (int e = 0; e < entries.size(); ++e) {
            if (RightUsable(entries[e], e < consumed.size() ? consumed[e] : 0, now, filmCreated,
                            licences[l].doc.issued)) {
                licence = l;
                entry = e;
                return true;
            }
        }
    }
    return false;
}

// Always under DefaultFolder, whatever folder a store was built with, so every store and film
// shares this one file.
QString CreationStorePath() {
    return LicenceStore::DefaultFolder() + QStringLiteral("/creation-times.json");
}

// The canonical path resolves symlinks; it is empty for a file that does not exist, and the
// absolute path is used instead.
QString FilmKey(const QString& filmPath) {
    const QString canonical = QFileInfo(filmPath).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(filmPath).absoluteFilePath() : canonical;
}

}  // namespace

// An empty folder selects DefaultFolder().
LicenceStore::LicenceStore(const QByteArray& publicKey, const QString& folder)
    : m_publicKey(publicKey), m_folder(folder.isEmpty() ? DefaultFolder() : folder) {}

QString LicenceStore::DefaultFolder() {
    return platform::Folders::LocalAppData() + QStringLiteral("/Tavimo/licences");
}

// The name is the first 40 hex digits of the SHA-256 of the key id, so every key id gives a
// fixed-length name with no path separators.
QString LicenceStore::FileFor(const QString& keyId) const {
    const QByteArray hash =
        QCryptographicHash::hash(keyId.toUtf8(), QCryptographicHash::Sha256).toHex();
    return m_folder + QLatin1Char('/') + QString::fromLatin1(hash.left(40)) +
           QStringLiteral(".licence");
}

bool LicenceStore::Add(const QByteArray& signedDocument, QString* why) {
    LicenceDocument doc;
    // The document is verified before the lock is taken, so an invalid document never touches the
    // folder.
    if (!ParseLicence(signedDocument, m_publicKey, doc, why)) return false;
    StoreLock lock(m_folder);
    if (!lock.Held())
        return Fail(why, QStringLiteral("cannot use the licence folder %1").arg(m_folder));
    const QString path = FileFor(doc.keyId);
    QList<StoredLicence> licences = Load(path, doc.keyId, m_publicKey);
    // The same document again adds nothing (and restores no consumed plays).
    for (const StoredLicence& s : licences)
        if (s.document == signedDocument) return true;
    StoredLicence s;
    s.document = signedDocument;
    s.doc = doc;
    for (auto it = doc.rights.begin(); it != doc.rights.end(); ++it)
        s.consumed.insert(it.key(), QList<uint32_t>(it.value().size(), 0));
    licences << s;
    while (licences.size() > kMaxStoredLicences) licences.removeFirst();
    if (!Save(path, doc.keyId, licences))
        return Fail(why, QStringLiteral("cannot write %1").arg(path));
    return true;
}

bool LicenceStore::AcquireFromUrl(const QString& url,
                                  const std::function<bool(const platform::HttpUrl&)>& hostAllowed,
                                  QString* why) {
    // Without an expected key id, the key-id check in the other overload is skipped.
    return AcquireFromUrl(url, hostAllowed, QString(), why);
}

bool LicenceStore::AcquireFromUrl(const QString& url,
                                  const std::function<bool(const platform::HttpUrl&)>& hostAllowed,
                                  const QString& expectedKeyId, QString* why) {
    QString current = url;
    const auto deadline = std::chrono::steady_clock::now() + kAcquireDeadline;
    // One session is used for every hop of the redirect chain.
    platform::HttpSession session(QStringLiteral("Tavagent"), m_http);
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        platform::HttpUrl parts;
        if (!platform::ParseUrl(current, parts) ||
            (parts.scheme != QLatin1String("http") && parts.scheme != QLatin1String("https")))
            return Fail(why, QStringLiteral("not a licence address: %1").arg(current));
        // The host is checked on every hop, redirects included. A null callback refuses every
        // host.
        if (!hostAllowed || !hostAllowed(parts))
            return Fail(why, QStringLiteral("licence host not allowed: %1").arg(parts.host));
        QByteArray body;
        bool tooLarge = false;
        platform::HttpResponse response;
        platform::HttpHandlers handlers;
        handlers.response = [&](const platform::HttpResponse& r) {
            // The response is copied out so that its status and redirect location can be read
            // after Get returns.
            response = r;
            return r.status == 200;
        };
        handlers.body = [&](const char* data, size_t size) {
            // The check comes before appending. With a limit of N bytes, a chunk that would bring
            // the total to N+1 is refused and tooLarge is set.
            if (static_cast<size_t>(body.size()) + size > static_cast<size_t>(kMaxLicenceBytes)) {
                tooLarge = true;
                return false;
            }
            body.append(data, static_cast<qsizetype>(size));
            return true;
        };
        handlers.cancelled = [&] { return std::chrono::steady_clock::now() > deadline; };
        const platform::HttpResult result = session.Get(current, {}, handlers);
        // Size is checked first so an oversized answer reports that, whatever the result says.
        if (tooLarge)
            return Fail(why, QStringLiteral("licence answer over %1 bytes").arg(kMaxLicenceBytes));
        // Any 3xx with a Location is followed before the result's error is looked at; the next hop
        // parses and checks the new address again.
        if (response.status >= 300 && response.status < 400 && !response.location.isEmpty()) {
            current = response.location;
            continue;
        }
        if (result.error != platform::HttpError::None)
            return Fail(why, QStringLiteral("licence request failed: %1").arg(result.errorText));
        if (result.ended || response.status != 200)
            return Fail(why, QStringLiteral("licence request answered %1").arg(response.status));
        // The key id is checked here before storing; Add verifies the signature once more.
        if (!expectedKeyId.isEmpty()) {
            LicenceDocument doc;
            if (!ParseLicence(body, m_publicKey, doc, why)) return false;
            if (doc.keyId != expectedKeyId)
                return Fail(why, QStringLiteral("licence is for key id %1, not %2")
                                     .arg(doc.keyId, expectedKeyId));
        }
        return Add(body, why);
    }
    // Reached only when all six hops were redirects.
    return Fail(why, QStringLiteral("too many redirects"));
}

// Reads without the lock; true when at least one stored licence verifies for this key id.
bool LicenceStore::HasLicence(const QString& keyId) const {
    return !Load(FileFor(keyId), keyId, m_publicKey).isEmpty();
}

// Collects the action's entries from all licences, oldest to newest, and lowers each count by that
// entry's consumed uses without going below 0. For example, counts {5} with 2 used give {3}, and
// with 7 used give {0}. Returns true whenever any licence exists, even if it has no entry for the
// action.
bool LicenceStore::StateData(const QString& keyId, const QString& action,
                             LicenceStateData& out) const {
    // out is reset first, so a false return leaves it empty.
    out = LicenceStateData();
    const QList<StoredLicence> licences = Load(FileFor(keyId), keyId, m_publicKey);
    if (licences.isEmpty()) return false;
    for (const StoredLicence& s : licences) {
        const QList<LicenceStateEntry> entries = s.doc.rights.value(action);
        const QList<uint32_t> consumed = s.consumed.value(action);
        for (int e = 0; e < entries.size(); ++e) {
            LicenceStateEntry entry = entries[e];
            const uint32_t used = e < consumed.size() ? consumed[e] : 0;
            if (!entry.counts.isEmpty()) {
                for (uint32_t& c : entry.counts) c = c > used ? c - used : 0;
            }
            out.entries << entry;
        }
    }
    // The structure holds four entries; the newest licences count.
    while (out.entries.size() > 4) out.entries.removeFirst();
    return true;
}

// -1 is passed as filmCreated when no creation time is known.
bool LicenceStore::PlayKey(const QString& keyId, QByteArray& key, QString* why) const {
    return PlayKey(keyId, -1, key, why);
}

bool LicenceStore::PlayKey(const QString& keyId, int64_t filmCreated, QByteArray& key,
                           QString* why) const {
    // Cleared first, so key is empty on every failure.
    key.clear();
    const QList<StoredLicence> licences = Load(FileFor(keyId), keyId, m_publicKey);
    if (licences.isEmpty()) return Fail(why, QStringLiteral("no licence for key id %1").arg(keyId));
    int l = 0, e = 0;
    if (!FindUsable(licences, QLatin1String(kActionPlay), filmCreated, l, e))
        return Fail(
            why, QStringLiteral("the licence for key id %1 no longer allows playing").arg(keyId));
    // The key comes from the newest licence that still has a usable play entry.
    key = licences[l].doc.contentKey;
    return true;
}

bool LicenceStore::Consume(const QString& keyId, const QString& action) {
    return Consume(keyId, action, -1);
}

// Counts one use of the same licence and entry that FindUsable would pick, so it matches what
// PlayKey chose for the same filmCreated. Returns false when nothing is usable, the lock cannot be
// taken or the write fails.
bool LicenceStore::Consume(const QString& keyId, const QString& action, int64_t filmCreated) {
    StoreLock lock(m_folder);
    if (!lock.Held()) return false;
    const QString path = FileFor(keyId);
    QList<StoredLicence> licences = Load(path, keyId, m_publicKey);
    int l = 0, e = 0;
    if (!FindUsable(licences, action, filmCreated, l, e)) return false;
    // An entry without counts has no limit to track, so it succeeds without writing the file.
    if (licences[l].doc.rights.value(action)[e].counts.isEmpty()) return true;  // nothing to count
    // operator[] creates an empty list for the action if none exists; the loop below pads it up to
    // entry e.
    QList<uint32_t>& used = licences[l].consumed[action];
    while (used.size() <= e) used << 0;
    ++used[e];
    return Save(path, keyId, licences);
}

void UseCreationTimeAttribute(bool use) {
    g_useAttribute = use;
}

// Tries the extended attribute first, then the shared JSON file, then the file's modification
// time. Returns false only when stat fails. The JSON file is read without the lock, which the
// atomic replace in WriteFileAtomically allows.
bool ReadCreationTime(const QString& filmPath, int64_t& seconds) {
    const QByteArray native = QFile::encodeName(filmPath);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) return false;
    if (g_useAttribute) {
        char value[32] = {};
        // One byte is kept for the terminator; a value longer than 31 bytes makes getxattr fail
        // with ERANGE, and the JSON file is tried next.
        const ssize_t n =
            ::getxattr(native.constData(), kCreationAttribute, value, sizeof value - 1);
        if (n > 0) {
            bool ok = false;
            // The whole value must parse as a decimal integer, or the attribute is ignored.
            const qlonglong v = QByteArray(value, static_cast<qsizetype>(n)).toLongLong(&ok);
            if (ok) {
                seconds = v;
                return true;
            }
        }
    }
    QFile file(CreationStorePath());
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxStoreFile) {
        const QJsonValue v =
            QJsonDocument::fromJson(file.readAll()).object().value(FilmKey(filmPath));
        if (v.isDouble()) {
            seconds = static_cast<int64_t>(v.toDouble());
            return true;
        }
    }
    // Used when neither the attribute nor the file has an entry.
    seconds = st.st_mtim.tv_sec;
    return true;
}

// If setxattr fails for any reason, the time goes into the shared JSON file instead, under the
// lock on the default folder. Returns false for a missing film.
bool SetCreationTime(const QString& filmPath, int64_t seconds) {
    const QByteArray native = QFile::encodeName(filmPath);
    if (!QFileInfo::exists(filmPath)) return false;
    if (g_useAttribute) {
        const QByteArray value = QByteArray::number(static_cast<qlonglong>(seconds));
        if (::setxattr(native.constData(), kCreationAttribute, value.constData(),
                       static_cast<size_t>(value.size()), 0) == 0)
            return true;
    }
    // No extended attributes here: an entry in the store, keyed by the film's path.
    const QString folder = LicenceStore::DefaultFolder();
    StoreLock lock(folder);
    if (!lock.Held()) return false;
    QJsonObject entries;
    QFile file(CreationStorePath());
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxStoreFile)
        entries = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    // Drop the entries of films that are gone.
    for (const QString& k : entries.keys())
        if (!QFileInfo::exists(k)) entries.remove(k);
    // Inserting replaces any earlier entry for the same film.
    entries.insert(FilmKey(filmPath), static_cast<double>(seconds));
    return WriteFileAtomically(CreationStorePath(),
                               QJsonDocument(entries).toJson(QJsonDocument::Indented));
}

}  // namespace media
