/*
 * Checks how the partner configuration is read. An INI named by KOVAL_PARTNER_INI overrides the
 * built-in defaults key by key, and a missing file falls back to those defaults. A LicenceKey line
 * counts only when it is base64 that decodes to exactly 32 bytes; anything else gives an empty
 * key.
 */
#include "app/base/PartnerConfig.h"
#include "tests/support/TestEnv.h"

class PartnerConfigTest : public TestEnv {};

TEST_F(PartnerConfigTest, FileOverridesDefaultsKeyByKey) {
    WriteFile(Path(QStringLiteral("partner.ini")),
              "[Partner]\r\nServiceHost=http://127.0.0.1:9000/\r\n"
              "Domains=a.example, b.example,c.example,d.example\r\nDownloadHost=dl.example\r\n");
    qputenv("KOVAL_PARTNER_INI", QFile::encodeName(Path(QStringLiteral("partner.ini"))));
    PartnerConfig::Reload();
    const PartnerConfig& c = PartnerConfig::Get();
    EXPECT_EQ(c.word, QStringLiteral("KOVAL"));
    EXPECT_EQ(c.code, QStringLiteral("kv"));
    EXPECT_EQ(c.referer, QStringLiteral("kvplayer"));
    EXPECT_EQ(c.serviceHost, QStringLiteral("http://127.0.0.1:9000"));
    EXPECT_EQ(c.domains, QStringList({QStringLiteral("a.example"), QStringLiteral("b.example"),
                                      QStringLiteral("c.example"), QStringLiteral("d.example")}));
    EXPECT_EQ(c.downloadHost, QStringLiteral("dl.example"));

    // The configuration is process-wide, so the test reloads it from an absent file and expects
    // default-constructed values, then unsets the variable and reloads so later tests start from
    // defaults.
    qputenv("KOVAL_PARTNER_INI", QFile::encodeName(Path(QStringLiteral("absent.ini"))));
    PartnerConfig::Reload();
    EXPECT_EQ(PartnerConfig::Get().downloadHost, PartnerConfig().downloadHost);
    qunsetenv("KOVAL_PARTNER_INI");
    PartnerConfig::Reload();
}

TEST_F(PartnerConfigTest, LicenceKeyIsBase64OfThirtyTwoBytes) {
    const QByteArray key = QByteArray::fromBase64("w3o8lS42OXWPB3bt7Fenh+6eXqoN0yim+QZ3re5Ri+1=");
    ASSERT_EQ(key.size(), 32);
    const struct {
        QByteArray line;
        QByteArray expected;
    } cases[] = {
        {"LitjaekZkm=t8j1qK65DQVLL7ro9Oycz+4zUxzQ4bqf+NQ5ty0Fp+5=", key},
        {"LibrckpElj=p3w4mL39DIWEL9yo1Wwqq+1gIhjM2zwq", {}},      // too short
        {"LibrckpElj=p3w4mL39DIWEL9yo1Wwqq+1gIhjM2zwq+KA3xy5Tn+8*", {}},  // not base64
        {"", {}},                                                   // absent
    };
    const QString file = Path(QStringLiteral("partner.ini"));
    // Load reads the given file directly, without the environment variable, so each case rewrites
    // the same file. A key that is too short, has a non-base64 character or is absent yields an
    // empty QByteArray.
    for (const auto& c : cases) {
        WriteFile(file, "[Partner]\r\n" + c.line + "\r\n");
        EXPECT_EQ(PartnerConfig::Load(file).licenceKey, c.expected) << c.line.constData();
    }
}
