/*
 * Builds and signs the service's licences. Open loads the key pair from the folder or, when a file
 * is missing, makes a new pair and saves it. Issue turns a title's rights model into a licence
 * document through Document and signs that document with the private key held in m_private. Issue
 * therefore depends on a successful Open: without a private key it returns empty.
 */
#include "service/LicenceIssuer.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace service {

namespace {

// Seconds in a day. Rights lengths given in days are scaled by this to reach calendar seconds.
constexpr int64_t kDay = 86400;

media::LicenceStateEntry Entry(int category, QList<uint32_t> counts = {},
                               QList<int64_t> dates = {}) {
    media::LicenceStateEntry e;
    e.category = category;
    e.counts = counts;
    e.dates = dates;
    return e;
}

// Licence-state categories: 1 unlimited, 2 count, 4 until, 5 from-until,
// 9 expiring after first use.
enum : int { kUnlimited = 1, kCount = 2, kUntil = 4, kFromUntil = 5, kFirstUse = 9 };

}  // namespace

media::LicenceDocument LicenceIssuer::Document(const CatalogueTitle& t, const QString& keyId,
                                               const QByteArray& key, int64_t now) {
    media::LicenceDocument d;
    d.keyId = keyId;
    d.contentKey = key;
    d.issued = now;
    const QString play = QString::fromLatin1(media::kActionPlay);
    const QString transfer = QString::fromLatin1(media::kActionTransfer);
    switch (t.rights) {
        case RightsModel::Unlimited:
            d.rights[play] = {Entry(kUnlimited)};
            d.rights[transfer] = {Entry(kUnlimited)};
            break;
        case RightsModel::Rental:
            // Example: days 2 issued at now N gives play rights until N + 172800.
            d.rights[play] = {Entry(kUntil, {}, {now + t.days * kDay})};
            break;
        case RightsModel::RentalExpired:
            // A rental of `days` days that ended a day before the licence was issued.
            d.rights[play] = {Entry(kFromUntil, {}, {now - (t.days + 1) * kDay, now - kDay})};
            break;
        case RightsModel::Plays:
            d.rights[play] = {Entry(kCount, {uint32_t(t.count)})};
            break;
        case RightsModel::FirstUse:
            d.rights[play] = {Entry(kFirstUse)};
            break;
        case RightsModel::Transfer:
            d.rights[play] = {Entry(kUnlimited)};
            d.rights[transfer] = {Entry(kCount, {uint32_t(t.count)})};
            break;
        // A trailer leaves both rights lists unset, so its document carries only the key, the key
        // id and the issue time.
        case RightsModel::Trailer:
            break;
    }
    return d;
}

bool LicenceIssuer::Open(const QString& folder, QString* why) {
    const QString privatePath = folder + QStringLiteral("/licence-key.private");
    const QString publicPath = folder + QStringLiteral("/licence-key.public");
    QFile priv(privatePath), pub(publicPath);
    // The files are read only when both open. A pair that decodes to anything but 32 bytes each is
    // reported as damaged and never replaced, so an existing key is not overwritten here.
    if (priv.open(QIODevice::ReadOnly) && pub.open(QIODevice::ReadOnly)) {
        m_private = QByteArray::fromBase64(priv.readAll().trimmed());
        m_public = QByteArray::fromBase64(pub.readAll().trimmed());
        if (m_private.size() == 32 && m_public.size() == 32) return true;
        if (why) *why = QStringLiteral("the licence key files in %1 are damaged").arg(folder);
        return false;
    }
    // This is reached when either file cannot be opened. The new pair replaces both files, so a
    // lone surviving file is overwritten.
    if (!media::MakeLicenceKeyPair(m_private, m_public)) {
        if (why) *why = QStringLiteral("no licence key pair could be made");
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file whole. The private key is readable by its owner alone; the
    // public key is readable by all.
    auto save = [&](const QString& path, const QByteArray& bytes, QFile::Permissions perms) {
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.setPermissions(perms);
        f.write(bytes.toBase64() + '\n');
        return f.commit();
    };
    if (!save(privatePath, m_private, QFile::ReadOwner | QFile::WriteOwner) ||
        !save(publicPath, m_public,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)) {
        if (why) *why = QStringLiteral("the licence key could not be saved in %1").arg(folder);
        return false;
    }
    return true;
}

QByteArray LicenceIssuer::Issue(const CatalogueTitle& t, const QString& keyId,
                                const QByteArray& key, int64_t now) const {
    // An unprotected title, or an issuer whose Open never succeeded, yields an empty licence,
    // which Issue's callers get as failure.
    if (!t.Protected() || m_private.isEmpty()) return QByteArray();
    return media::SignLicence(Document(t, keyId, key, now), m_private);
}

}  // namespace service
