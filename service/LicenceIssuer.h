#pragma once
// The service's licences: its Ed25519 key pair, kept in its folder, and the
// signed licence of a title, its rights computed from the title's rights model
// at the moment of issue.
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "platform/media/Licence.h"
#include "service/Catalogue.h"

namespace service {

class LicenceIssuer {
public:
    // The rights of a licence issued at `now` (calendar seconds).
    static media::LicenceDocument Document(const CatalogueTitle& t, const QString& keyId,
                                           const QByteArray& key, int64_t now);

    // Reads the key pair from `folder`, making and saving one the first time.
    bool Open(const QString& folder, QString* why = nullptr);
    const QByteArray& PublicKey() const { return m_public; }
    QString PublicKeyBase64() const { return QString::fromLatin1(m_public.toBase64()); }

    // The signed licence of `t`; empty on failure.
    QByteArray Issue(const CatalogueTitle& t, const QString& keyId, const QByteArray& key,
                     int64_t now) const;

private:
    QByteArray m_private;
    QByteArray m_public;
};

}  // namespace service
