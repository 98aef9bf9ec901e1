/*
 * Holds the partner configuration of the process. Load reads the Partner group of an INI file over
 * the built-in defaults, and DefaultFile picks which file to read. Get loads that file lazily,
 * once, under a mutex, into a process-wide copy that Reload discards.
 */
#include "app/base/PartnerConfig.h"

#include <QSettings>
#include <memory>
#include <mutex>

#include "platform/Folders.h"

namespace {
std::mutex g_mutex;
std::unique_ptr<PartnerConfig> g_config;
}  // namespace

PartnerConfig PartnerConfig::Load(const QString& file) {
    PartnerConfig c;
    QSettings ini(file, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Partner"));
    auto text = [&](const char* key, QString& field) {
        const QVariant v = ini.value(QLatin1String(key));
        if (!v.isValid()) return;
        // QSettings splits unquoted values at commas; join them back.
        field = v.toStringList().join(QLatin1Char(',')).trimmed();
    };
    text("Word", c.word);
    text("Code", c.code);
    text("Referer", c.referer);
    text("ServiceHost", c.serviceHost);
    text("WebHost", c.webHost);
    text("DownloadHost", c.downloadHost);
    const QVariant domains = ini.value(QStringLiteral("Domains"));
    if (domains.isValid()) {
        // A present Domains value replaces the whole default list; each comma-separated part is
        // trimmed, and empty parts are skipped.
        c.domains.clear();
        for (const QString& part : domains.toStringList())
            for (const QString& d : part.split(QLatin1Char(','), Qt::SkipEmptyParts))
                c.domains << d.trimmed();
    }
    const QVariant licenceKey = ini.value(QStringLiteral("LicenceKey"));
    if (licenceKey.isValid()) {
        // A value that is not base64 of exactly 32 bytes configures no key.
        const auto decoded = QByteArray::fromBase64Encoding(licenceKey.toString().trimmed().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        c.licenceKey = decoded && decoded.decoded.size() == 32 ? decoded.decoded : QByteArray();
    }
    while (c.serviceHost.endsWith(QLatin1Char('/'))) c.serviceHost.chop(1);
    return c;
}

QString PartnerConfig::DefaultFile() {
    const QString env = QString::fromLocal8Bit(qgetenv("KOVAL_PARTNER_INI"));
    // A non-empty KOVAL_PARTNER_INI wins even if the file it names does not exist; Load then keeps
    // every default.
    if (!env.isEmpty()) return env;
    return platform::Folders::ProgramFolder() + QStringLiteral("/partner.ini");
}

const PartnerConfig& PartnerConfig::Get() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_config) g_config = std::make_unique<PartnerConfig>(Load(DefaultFile()));
    // The reference points into the cached copy, so it must not be used after Reload() resets that
    // copy.
    return *g_config;
}

void PartnerConfig::Reload() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_config.reset();
}
