// Every service address from the partner configuration.
#include <gtest/gtest.h>

#include "online/ServiceEndpoints.h"
#include "tests/support/QtPrinters.h"

// Each address is the host with its trailing slash dropped, then a fixed path and a query built
// from the configuration and arguments; an empty vhiId still appears as an empty parameter.
TEST(ServiceEndpointsTest, AddressesFromTheConfiguration) {
    PartnerConfig config;
    config.serviceHost = QStringLiteral("http://svc.example:8080/");
    config.code = QStringLiteral("kv");
    config.referer = QStringLiteral("kvplayer");
    const ServiceEndpoints e(config);
    const QString h = QStringLiteral("http://svc.example:8080");
    // The %1 in the adult password is passed through unchanged, neither substituted nor
    // percent-encoded.
    const std::vector<std::pair<QString, QString>> table = {
        {e.TitleXml(QStringLiteral("123")), h + "/GetXmlVodTitle.do?vtiId=123"},
        {e.UpdateCheck(QStringLiteral("1.0.0.1")),
         h + "/updateVideoManager.do?version=1.0.0.1&partner=kv"},
        {e.Recommendations(12, QStringLiteral("V7"), false),
         h + "/GetXmlRecommandation.do?referer=kvplayer&lang=12&vhiId=V7&adult=false"},
        {e.Recommendations(12, QString(), true),
         h + "/GetXmlRecommandation.do?referer=kvplayer&lang=12&vhiId=&adult=true"},
        {e.DownloadEndReport(QStringLiteral("V7")), h + "/logVodDownloadEndDate.do?vhi_id=V7"},
        {e.ViewStartReport(QStringLiteral("V7")), h + "/logVodMovieViewStartDate.do?vhi_id=V7"},
        {e.HomePage(), h + "/DMredirect.do?page=home&partner=kv"},
        {e.FaqPage(), h + "/DMredirect.do?page=faq&partner=kv"},
        {e.TitlePage(QStringLiteral("42")), h + "/DMredirect.do?page=title&partner=kv&vtiId=42"},
        {e.AdultTitlePage(QStringLiteral("42"), QStringLiteral("ab%1")),
         h + "/DMredirect.do?page=title&partner=kv&vtiId=42&md5AdultPwd=ab%1"},
        {e.LostAdultPasswordPage(), h + "/DMredirect.do?page=lost_adultpwd&partner=kv"},
        {e.CreateAdultPasswordPage(), h + "/DMredirect.do?page=create_adultpwd&partner=kv"},
    };
    // Every row is compared, so one wrong address does not hide the rest.
    for (const auto& [got, want] : table) EXPECT_EQ(got, want);
}

// Param leaves URL delimiters such as & = / ? # % as they are and percent-encodes space, control
// characters and DEL with upper-case hex, and non-ASCII characters as their UTF-8 bytes, so é
// becomes %C3%A9.
TEST(ServiceEndpointsTest, OnlyCharactersThatCannotStandInAUrlAreEncoded) {
    const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("a&b=c/d?e#f%g"), QStringLiteral("a&b=c/d?e#f%g")},
        {QStringLiteral("a b"), QStringLiteral("a%20b")},
        {QStringLiteral("a\tb\r\n\x7f"), QStringLiteral("a%09b%0D%0A%7F")},
        {QStringLiteral("\u00e9\U0001F600"), QStringLiteral("%C3%A9%F0%9F%98%80")},
    };
    // Param is static, so it is checked without any configuration.
    for (const auto& [value, want] : table) EXPECT_EQ(ServiceEndpoints::Param(value), want);
}
