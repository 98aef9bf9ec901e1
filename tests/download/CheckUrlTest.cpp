/*
 * Tests how cDownloadFile accepts download addresses against the partner configuration.
 * IsAllowedHost accepts a host with more than two labels when its last two labels exactly equal
 * one of the configured domains, and it accepts the configured download host only when the whole
 * name matches exactly. CheckUrl parses an address and throws a cSimpleException on failure: 10001
 * for a malformed address, 10002 for a scheme other than http, and 10003 for a host that is not
 * allowed. Otherwise it returns the host, the port and the path. The fixture points
 * KOVAL_PARTNER_INI at its own file and reloads the configuration before each test.
 */
#include "app/base/PartnerConfig.h"
#include "download/cDownloadFile.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"

// Take "a.b.koval-cdn.example": its last two labels are "koval-cdn.example", a configured domain,
// so the host is allowed. A trailing dot makes the last two labels "example" and an empty label,
// which matches no domain. A bare domain has only two labels and is refused.
TEST(AllowedHost, DomainsMatchTheLastTwoLabelsOfLongerHostsOnly) {
    PartnerConfig config;
    config.domains = {QStringLiteral("koval.example"), QStringLiteral("koval-cdn.example"),
                      QStringLiteral("koval-vod.example"), QStringLiteral("koval-media.example")};
    config.downloadHost = QStringLiteral("files.partner.example");
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"dl.koval.example", true},
        {"a.b.koval-cdn.example", true},
        {"DL.koval.example", true},   // only the last two labels are compared
        {"koval.example", false},     // two labels: no domain applies
        {"dl.Koval.example", false},  // exact case
        {"dl.koval.example.attacker.example", false},
        {"dl.xkoval.example", false},
        {"koval.example.evil", false},
        {"dl.koval.example.", false},
        {"files.partner.example", true},  // the full host name
        {"Files.partner.example", false},
        {"x.files.partner.example", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cDownloadFile::IsAllowedHost(QLatin1String(c.host), config), c.allowed) << c.host;
}

class CheckUrlTest : public TestEnv {
protected:
    // The configuration is read again after the environment variable is set, because the
    // configuration holds what it read until Reload is called.
    void SetUp() override {
        TestEnv::SetUp();
        WriteFile(Path(QStringLiteral("partner.ini")),
                  "[Partner]\nDomains=koval.example,b.example,c.example,d.example\n"
                  "DownloadHost=127.0.0.1\n");
        qputenv("KOVAL_PARTNER_INI", QFile::encodeName(Path(QStringLiteral("partner.ini"))));
        PartnerConfig::Reload();
    }
    // Unsetting the variable and reloading leaves the default configuration for the tests that
    // follow.
    void TearDown() override {
        qunsetenv("KOVAL_PARTNER_INI");
        PartnerConfig::Reload();
    }
};

// Each bad address must throw rather than return. The first three cases are malformed: empty, no
// scheme, and port 99999, which is beyond the port range. The messages quote the whole address for
// codes 10001 and 10002, but only the host for 10003.
TEST_F(CheckUrlTest, RefusesWithCodeAndText) {
    const struct {
        const char* address;
        int code;
        const char* message;
    } cases[] = {
        {"", 10001, "Malformed address: "},
        {"film.wmv", 10001, "Malformed address: film.wmv"},
        {"http://127.0.0.1:99999/film.wmv", 10001,
         "Malformed address: http://127.0.0.1:99999/film.wmv"},
        {"ftp://127.0.0.1/film.wmv", 10002, "Not HTTP: ftp://127.0.0.1/film.wmv"},
        {"https://dl.koval.example/film.wmv", 10002, "Not HTTP: https://dl.koval.example/film.wmv"},
        {"http://koval.example/film.wmv", 10003, "Invalid download server: koval.example"},
        {"http://dl.other.example/film.wmv", 10003, "Invalid download server: dl.other.example"},
        {"http://127.0.0.2/film.wmv", 10003, "Invalid download server: 127.0.0.2"},
    };
    for (const auto& c : cases) {
        try {
            cDownloadFile::CheckUrl(QLatin1String(c.address));
            ADD_FAILURE() << "accepted " << c.address;
        } catch (const cSimpleException& e) {
            EXPECT_EQ(e.Code(), c.code) << c.address;
            EXPECT_EQ(e.Message(), QLatin1String(c.message));
        }
    }
}

// The scheme is accepted in any case. The port defaults to 80 when none is given, and the path
// keeps its query string.
TEST_F(CheckUrlTest, GivesHostPortAndPath) {
    const platform::HttpUrl a =
        cDownloadFile::CheckUrl(QStringLiteral("http://127.0.0.1/f/film.wmv"));
    EXPECT_EQ(a.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(a.port, 80);
    EXPECT_EQ(a.path, QStringLiteral("/f/film.wmv"));
    const platform::HttpUrl b =
        cDownloadFile::CheckUrl(QStringLiteral("HTTP://dl.koval.example:8080/film.wmv?t=1"));
    EXPECT_EQ(b.host, QStringLiteral("dl.koval.example"));
    EXPECT_EQ(b.port, 8080);
    EXPECT_EQ(b.path, QStringLiteral("/film.wmv?t=1"));
}
