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

    qputenv("KOVAL_PARTNER_INI", QFile::encodeName(Path(QStringLiteral("absent.ini"))));
    PartnerConfig::Reload();
    EXPECT_EQ(PartnerConfig::Get().downloadHost, PartnerConfig().downloadHost);
    qunsetenv("KOVAL_PARTNER_INI");
    PartnerConfig::Reload();
}
