#pragma once
// The partner's identity, its service host and the allowed download servers,
// read from partner.ini beside the program (or the file KOVAL_PARTNER_INI names).
#include <QByteArray>
#include <QString>
#include <QStringList>

struct PartnerConfig {
    QString word = QStringLiteral("KOVAL");
    QString code = QStringLiteral("kv");
    QString referer = QStringLiteral("kvplayer");
    QString serviceHost = QStringLiteral("http://127.0.0.1:8180");  // scheme, host, optional port
    QString webHost = QStringLiteral("127.0.0.1");
    QStringList domains = {QStringLiteral("koval.example"), QStringLiteral("koval-vod.example"),
                           QStringLiteral("koval-cdn.example"), QStringLiteral("koval-media.example")};
    QString downloadHost = QStringLiteral("127.0.0.1");
    // The service's Ed25519 public key that signs licences (32 bytes, from base64);
    // empty when none is configured, and then no licence is accepted.
    QByteArray licenceKey;

    // Reads a file; keys that are absent keep their built-in defaults.
    static PartnerConfig Load(const QString& file);
    // The file in use: $KOVAL_PARTNER_INI, else partner.ini beside the program.
    static QString DefaultFile();
    // The configuration of this process, read once.
    static const PartnerConfig& Get();
    // Drops the cached configuration so the next Get() reads the file again (tests).
    static void Reload();
};
