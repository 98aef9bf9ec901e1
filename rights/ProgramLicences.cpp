#include "rights/ProgramLicences.h"

#include <QSettings>

#include "app/base/PartnerConfig.h"

std::shared_ptr<const media::LicenceStore> ProgramLicenceStore() {
    // "LicenceKey" of partner.ini: base64 of the service's 32-byte public key.
    const QSettings partner(PartnerConfig::DefaultFile(), QSettings::IniFormat);
    const QByteArray key = QByteArray::fromBase64(
        partner.value(QStringLiteral("Partner/LicenceKey")).toString().toLatin1());
    return std::make_shared<media::LicenceStore>(key);
}
