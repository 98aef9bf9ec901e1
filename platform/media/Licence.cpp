/*
 * Signs and verifies licences: a licence is a compact JSON payload, base64-encoded inside a JSON
 * envelope next to its Ed25519 signature. SignLicence builds the payload from a LicenceDocument
 * and SignLicencePayload wraps it; ParseLicence verifies the signature over the exact decoded
 * payload bytes before reading any field, then checks every field against the same limits.
 * RightUsable judges one state entry at a given time, and a mutex-guarded sink routes this layer's
 * log messages.
 */
#include "platform/media/Licence.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QtGlobal>
#include <cmath>
#include <limits>
#include <memory>

namespace media {

namespace {

constexpr int kFormatVersion = 1;
// Most right entries per action, and most counts or dates per entry, that ParseLicence accepts.
constexpr int kMaxEntries = 4;
constexpr int kMaxValues = 4;
constexpr int kMaxKeyIdLength = 256;
// 31 days of 86400 seconds.
constexpr int64_t kFirstUseSpan = 2678400;  // 31 days
// Whole numbers that survive a JSON double unchanged.
constexpr double kMaxExact = 9007199254740991.0;

QMutex g_logMutex;
// Read and written only under g_logMutex.
std::function<void(const QString&)> g_logSink;

bool Fail(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const unsigned char* Bytes(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// seed is the raw 32-byte private key; any failure returns an empty array, which
// SignLicencePayload treats as failure.
QByteArray Ed25519Sign(const QByteArray& payload, const QByteArray& seed) {
    if (seed.size() != 32) return {};
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(seed), 32));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return {};
    QByteArray sig(64, '\0');
    size_t len = 64;
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       Bytes(payload), static_cast<size_t>(payload.size())) != 1 ||
        len != 64)
        return {};
    return sig;
}

bool Ed25519Verify(const QByteArray& payload, const QByteArray& sig, const QByteArray& publicKey) {
    if (publicKey.size() != 32 || sig.size() != 64) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(publicKey), 32));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), Bytes(sig), 64, Bytes(payload),
                            static_cast<size_t>(payload.size())) == 1;
}

// A JSON number that is a whole number within [lo, hi].
bool WholeNumber(const QJsonValue& v, double lo, double hi, int64_t& out) {
    // QJsonValue keeps every number as a double; a string such as "5" is refused here.
    if (!v.isDouble()) return false;
    const double d = v.toDouble();
    // Rejects NaN, infinities, fractions such as 2.5 and values outside [lo, hi] before the cast,
    // so the cast never overflows.
    if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi) return false;
    out = static_cast<int64_t>(d);
    return true;
}

QJsonObject EntryToJson(const LicenceStateEntry& e) {
    QJsonArray counts, dates;
    for (uint32_t c : e.counts) counts.append(static_cast<double>(c));
    for (int64_t d : e.dates) dates.append(static_cast<double>(d));
    return QJsonObject{{QStringLiteral("category"), e.category},
                       {QStringLiteral("counts"), counts},
                       {QStringLiteral("dates"), dates}};
}

bool EntryFromJson(const QJsonValue& v, LicenceStateEntry& e, QString* why) {
    if (!v.isObject()) return Fail(why, QStringLiteral("a right is not an object"));
    const QJsonObject o = v.toObject();
    int64_t category = 0;
    if (!WholeNumber(o.value(QStringLiteral("category")), 0, 9, category))
        return Fail(why, QStringLiteral("a right has no category from 0 to 9"));
    e.category = static_cast<int>(category);
    const QJsonValue counts = o.value(QStringLiteral("counts"));
    const QJsonValue dates = o.value(QStringLiteral("dates"));
    // A missing counts or dates member is allowed and reads as an empty list, since toArray of an
    // undefined value is empty.
    if (!(counts.isUndefined() || counts.isArray()) || !(dates.isUndefined() || dates.isArray()))
        return Fail(why, QStringLiteral("counts and dates must be lists"));
    // The size limit is checked before any element is parsed.
    if (counts.toArray().size() > kMaxValues || dates.toArray().size() > kMaxValues)
        return Fail(why, QStringLiteral("a right has more than four counts or dates"));
    for (const QJsonValue& c : counts.toArray()) {
        int64_t n = 0;
        if (!WholeNumber(c, 0, std::numeric_limits<uint32_t>::max(), n))
            return Fail(why, QStringLiteral("a count is not a 32-bit number"));
        e.counts << static_cast<uint32_t>(n);
    }
    for (const QJsonValue& d : dates.toArray()) {
        int64_t n = 0;
        if (!WholeNumber(d, -kMaxExact, kMaxExact, n))
            return Fail(why, QStringLiteral("a date is not a whole number"));
        e.dates << n;
    }
    return true;
}

bool KeyIdValid(const QString& id) {
    // Accepts 1 to 256 printable ASCII characters from 0x21 to 0x7E, so no spaces or control
    // characters.
    if (id.isEmpty() || id.size() > kMaxKeyIdLength) return false;
    for (QChar c : id)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E) return false;
    return true;
}

}  // namespace

void SetMediaLogSink(std::function<void(const QString&)> sink) {
    QMutexLocker lock(&g_logMutex);
    g_logSink = std::move(sink);
}

void MediaLog(const QString& message) {
    std::function<void(const QString&)> sink;
    {
        // The sink is copied under the lock and called outside it, so a sink that logs or replaces
        // the sink does not deadlock on the non-recursive mutex.
        QMutexLocker lock(&g_logMutex);
        sink = g_logSink;
    }
    if (sink)
        sink(message);
    else
        qWarning("%s", qUtf8Printable(message));
}

QByteArray SignLicence(const LicenceDocument& doc, const QByteArray& privateKey) {
    // An invalid key id or a content key not 16 bytes long yields an empty result, as a signing
    // failure does.
    if (!KeyIdValid(doc.keyId) || doc.contentKey.size() != 16) return {};
    QJsonObject rights;
    // Every action in doc.rights is signed, but ParseLicence reads back only Play and
    // Transfer.SDMI.
    for (auto it = doc.rights.begin(); it != doc.rights.end(); ++it) {
        QJsonArray entries;
        for (const LicenceStateEntry& e : it.value()) entries.append(EntryToJson(e));
        rights.insert(it.key(), entries);
    }
    const QJsonObject payload{
        {QStringLiteral("version"), kFormatVersion},
        {QStringLiteral("keyId"), doc.keyId},
        {QStringLiteral("contentKey"), QString::fromLatin1(doc.contentKey.toBase64())},
        {QStringLiteral("issued"), static_cast<double>(doc.issued)},
        {QStringLiteral("rights"), rights}};
    // The signature covers exactly these compact JSON bytes.
    return SignLicencePayload(QJsonDocument(payload).toJson(QJsonDocument::Compact), privateKey);
}

QByteArray SignLicencePayload(const QByteArray& payload, const QByteArray& privateKey) {
    const QByteArray sig = Ed25519Sign(payload, privateKey);
    if (sig.isEmpty()) return {};
    // The payload travels base64-encoded, so the verifier checks the same bytes that were signed,
    // whatever the JSON layer does with spacing or key order.
    const QJsonObject envelope{{QStringLiteral("licence"), QString::fromLatin1(payload.toBase64())},
                               {QStringLiteral("signature"), QString::fromLatin1(sig.toBase64())}};
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

bool ParseLicence(const QByteArray& signedDocument, const QByteArray& publicKey,
                  LicenceDocument& out, QString* why) {
    // out is emptied first and only filled at the end, so on any failure the caller holds an empty
    // document.
    out = LicenceDocument();
    // The size cap is applied before the JSON is parsed.
    if (signedDocument.size() > kMaxLicenceBytes)
        return Fail(why,
                    QStringLiteral("licence of %1 bytes is too large").arg(signedDocument.size()));
    QJsonParseError error;
    const QJsonDocument envelope = QJsonDocument::fromJson(signedDocument, &error);
    if (!envelope.isObject())
        return Fail(why, QStringLiteral("licence is not a JSON object: ") + error.errorString());
    const QJsonObject e = envelope.object();
    const QJsonValue payloadText = e.value(QStringLiteral("licence"));
    const QJsonValue sigText = e.value(QStringLiteral("signature"));
    if (!payloadText.isString() || !sigText.isString())
        return Fail(why, QStringLiteral("licence without its text or signature"));
    const auto payload = QByteArray::fromBase64Encoding(payloadText.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const auto sig = QByteArray::fromBase64Encoding(sigText.toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    // AbortOnBase64DecodingErrors makes any invalid character fail the decode instead of being
    // skipped.
    if (!payload || !sig)
        return Fail(why, QStringLiteral("licence text or signature is not base64"));
    // Without a 32-byte public key nothing can be verified, so every licence is refused.
    if (publicKey.size() != 32) return Fail(why, QStringLiteral("no licence key configured"));
    if (!Ed25519Verify(*payload, *sig, publicKey))
        return Fail(why, QStringLiteral("licence signature is not valid"));

    // Signed by the service: still checked, a signed document may be malformed.
    const QJsonDocument body = QJsonDocument::fromJson(*payload, &error);
    if (!body.isObject()) return Fail(why, QStringLiteral("signed licence is not a JSON object"));
    const QJsonObject o = body.object();
    int64_t version = 0;
    // The version must be a whole number and exactly kFormatVersion; the 1e9 bound only keeps the
    // cast in range.
    if (!WholeNumber(o.value(QStringLiteral("version")), 0, 1e9, version) ||
        version != kFormatVersion)
        return Fail(why, QStringLiteral("licence format version is not %1").arg(kFormatVersion));
    LicenceDocument doc;
    // A non-string keyId reads as an empty string, which KeyIdValid refuses.
    doc.keyId = o.value(QStringLiteral("keyId")).toString();
    if (!KeyIdValid(doc.keyId)) return Fail(why, QStringLiteral("licence has no valid key id"));
    const auto key =
        QByteArray::fromBase64Encoding(o.value(QStringLiteral("contentKey")).toString().toLatin1(),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!key || key.decoded.size() != 16)
        return Fail(why, QStringLiteral("licence content key is not 16 bytes"));
    doc.contentKey = *key;
    if (!WholeNumber(o.value(QStringLiteral("issued")), -kMaxExact, kMaxExact, doc.issued))
        return Fail(why, QStringLiteral("licence has no issue time"));
    const QJsonValue rights = o.value(QStringLiteral("rights"));
    if (!rights.isObject()) return Fail(why, QStringLiteral("licence has no rights"));
    // Only these two actions are read; any other member of rights is ignored.
    for (const char* action : {kActionPlay, kActionTransfer}) {
        const QJsonValue list = rights.toObject().value(QLatin1String(action));
        // A missing action is skipped, so a valid licence may grant neither action.
        if (list.isUndefined()) continue;
        if (!list.isArray() || list.toArray().size() > kMaxEntries)
            return Fail(why, QStringLiteral("rights of %1 are not a list of at most four")
                                 .arg(QLatin1String(action)));
        QList<LicenceStateEntry> entries;
        for (const QJsonValue& v : list.toArray()) {
            LicenceStateEntry entry;
            // EntryFromJson has already set why.
            if (!EntryFromJson(v, entry, why)) return false;
            entries << entry;
        }
        doc.rights.insert(QLatin1String(action), entries);
    }
    out = doc;
    return true;
}

bool MakeLicenceKeyPair(QByteArray& privateKey, QByteArray& publicKey) {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return false;
    Pkey key(raw);
    // The buffers are sized to 32 before the raw export, and both reported lengths must come back
    // as 32.
    privateKey.resize(32);
    publicKey.resize(32);
    size_t a = 32, b = 32;
    return EVP_PKEY_get_raw_private_key(
               key.get(), reinterpret_cast<unsigned char*>(privateKey.data()), &a) == 1 &&
           EVP_PKEY_get_raw_public_key(
               key.get(), reinterpret_cast<unsigned char*>(publicKey.data()), &b) == 1 &&
           a == 32 && b == 32;
}

bool RightUsable(const LicenceStateEntry& e, uint32_t consumed, int64_t now, int64_t filmCreated,
                 int64_t issued) {
    // Categories: 1 unlimited; 2 count; 3 from; 4 until; 5 from-until; 6 count-from;
    // 7 count-until; 8 count-from-until; 9 expiring after first use.
    const int c = e.category;
    if (c == 1) return true;
    // Category 0 and anything above 9 are never usable.
    if (c < 2 || c > 9) return false;
    const bool counted = c == 2 || c == 6 || c == 7 || c == 8;
    const bool from = c == 3 || c == 5 || c == 6 || c == 8;
    const bool until = c == 4 || c == 5 || c == 7 || c == 8;
    if (counted && e.counts.isEmpty()) return false;
    // Any entry with counts is limited by its last count, whatever its category; e.g. counts [5]
    // with consumed 5 is refused.
    if (!e.counts.isEmpty() && e.counts.last() <= consumed) return false;
    if ((from || until) && e.dates.isEmpty()) return false;
    // The first date is the start and the last date the end; the end itself is already outside.
    if (from && now < e.dates.first()) return false;
    if (until && now >= e.dates.last()) return false;
    if (c == 9) {
        // Example: no dates, filmCreated -1, issued 1000 gives the deadline 1000 + 2678400 =
        // 2679400, so at now 2679400 the right is refused.
        const int64_t start = filmCreated >= 0 ? filmCreated : issued;
        const int64_t deadline = e.dates.isEmpty() ? start + kFirstUseSpan : e.dates.last();
        if (now >= deadline) return false;
    }
    return true;
}

QString DrmVersion() {
    return QStringLiteral("1.0.0.1");
}

QString DrmSecurityVersion() {
    return QStringLiteral("1.0.0.1");
}

// Appends the version text of the OpenSSL library in use.
QString DrmSystemInfo() {
    return QStringLiteral("KOVAL licence layer 1.0.0.1 (Ed25519 licences, AES-128-CTR content, %1)")
        .arg(QLatin1String(OpenSSL_version(OPENSSL_VERSION)));
}

}  // namespace media
