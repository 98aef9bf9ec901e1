#pragma once
// Licences: the signed licence document, the licence store with what has been
// consumed, acquisition from a URL, and the licence-state data per action.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <functional>

#include "platform/Http.h"

namespace media {

// Actions a licence grants.
inline const char kActionPlay[] = "Play";
inline const char kActionTransfer[] = "Transfer.SDMI";

// One entry of an action's licence-state data.
struct LicenceStateEntry {
    int category = 0;  // 0 no right, 1 unlimited, 2..8 count/date kinds, 9 expiring after first use
    QList<uint32_t> counts;  // at most four
    QList<int64_t> dates;    // at most four, calendar seconds (UTC)
};

struct LicenceStateData {
    QList<LicenceStateEntry> entries;  // at most four, in licence order
};

// The licence document as issued by the service.
struct LicenceDocument {
    QString keyId;
    QByteArray contentKey;                           // 16 bytes, AES-128
    int64_t issued = 0;                              // calendar seconds
    QMap<QString, QList<LicenceStateEntry>> rights;  // by action
};

// Signed JSON form of a document (the service's side); privateKey is the 32-byte
// Ed25519 seed. Empty on failure.
QByteArray SignLicence(const LicenceDocument& doc, const QByteArray& privateKey);
// The signed envelope around exact payload bytes (the service's side, and tests).
QByteArray SignLicencePayload(const QByteArray& payload, const QByteArray& privateKey);
// Verifies and reads a signed document with the 32-byte Ed25519 public key.
bool ParseLicence(const QByteArray& signedDocument, const QByteArray& publicKey,
                  LicenceDocument& out, QString* why = nullptr);
// A fresh Ed25519 key pair (32-byte seed, 32-byte public key).
bool MakeLicenceKeyPair(QByteArray& privateKey, QByteArray& publicKey);

// Signed documents (and store files) larger than this are refused.
constexpr int kMaxLicenceBytes = 64 * 1024;

// The one rule for "this right may be used now": unlimited; or count-limited with
// uses left (the last count less `consumed`); or date-limited and within its dates
// at `now`; or expiring after first use within 31 days of `filmCreated` (a date in
// the entry replaces that deadline). filmCreated < 0: unknown, the licence's issue
// time `issued` stands in for it.
bool RightUsable(const LicenceStateEntry& entry, uint32_t consumed, int64_t now,
                 int64_t filmCreated, int64_t issued);

// Where this layer's diagnostics go (ignored licences, refused answers). The
// program sends them to its log; without a sink they go to qWarning.
void SetMediaLogSink(std::function<void(const QString&)> sink);
void MediaLog(const QString& message);

// The per-user licence store: one file per key id (folder 0700, files 0600,
// atomic writes), licences of one key id kept in the order received, and the
// plays and transfers consumed.
class LicenceStore {
public:
    // folder empty: $XDG_DATA_HOME/Tavimo/licences. publicKey: 32 bytes.
    LicenceStore(const QByteArray& publicKey, const QString& folder = QString());

    static QString DefaultFolder();
    const QString& Folder() const { return m_folder; }

    // Verifies a signed document and stores it; nothing changes on failure.
    bool Add(const QByteArray& signedDocument, QString* why = nullptr);

    // Fetches a signed document from url with an HTTP GET and stores it. Only
    // hosts that hostAllowed accepts are contacted (redirects included); the
    // answer is capped in size and time. False, with nothing changed, on any failure.
    bool AcquireFromUrl(const QString& url,
                        const std::function<bool(const platform::HttpUrl&)>& hostAllowed,
                        QString* why = nullptr);
    // The same, refusing a licence for any key id but expectedKeyId (the film's).
    bool AcquireFromUrl(const QString& url,
                        const std::function<bool(const platform::HttpUrl&)>& hostAllowed,
                        const QString& expectedKeyId, QString* why);

    bool HasLicence(const QString& keyId) const;
    // The licence-state data of an action: the entries of the stored licences,
    // counts less what was consumed. False when no valid licence is stored.
    bool StateData(const QString& keyId, const QString& action, LicenceStateData& out) const;
    // The content key when a licence still allows playing now; else false.
    bool PlayKey(const QString& keyId, QByteArray& key, QString* why = nullptr) const;
    // The same for a film created at filmCreated (calendar seconds), which the
    // expiring-after-first-use right counts from.
    bool PlayKey(const QString& keyId, int64_t filmCreated, QByteArray& key,
                 QString* why = nullptr) const;
    // Consumes one play or transfer of a count-limited right (persisted). True when
    // the action is allowed now (an unlimited or date-limited right consumes
    // nothing); false, with nothing changed, when no usable right is left.
    bool Consume(const QString& keyId, const QString& action);
    bool Consume(const QString& keyId, const QString& action, int64_t filmCreated);

    // The file that holds the licences of a key id.
    QString FileFor(const QString& keyId) const;

    // How AcquireFromUrl reaches the servers (time-outs, name overrides in tests).
    void SetHttpOptions(const platform::HttpOptions& options) { m_http = options; }

private:
    QByteArray m_publicKey;
    QString m_folder;
    platform::HttpOptions m_http;
};

// The film's "creation time" in calendar seconds, kept by this layer (an
// extended attribute on the file, else an entry in the licence store's folder).
// Read falls back to the file's modification time when none was set.
bool ReadCreationTime(const QString& filmPath, int64_t& seconds);
bool SetCreationTime(const QString& filmPath, int64_t seconds);
// Tests: false makes both ignore extended attributes and use the store entry.
void UseCreationTimeAttribute(bool use);

// Texts the platform report shows for the licence layer.
QString DrmVersion();
QString DrmSecurityVersion();
QString DrmSystemInfo();

}  // namespace media
