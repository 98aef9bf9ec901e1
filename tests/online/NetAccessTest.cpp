// The service client's result codes against the fault-injecting loopback server.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>

#include "online/CNetAccess.h"
#include "tests/support/FaultServer.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"

using Fault = FaultServer::Fault;
using Route = FaultServer::Route;

namespace {

// Encodes a solid red w by h image as PNG in memory, giving the picture tests a valid body of
// known dimensions.
QByteArray PngBytes(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A port nothing listens on.
int ClosedPort() {
    // The server is stopped right after its port is read, so connections to that port are refused.
    FaultServer s;
    const int port = s.Port();
    s.Stop();
    return port;
}

}  // namespace

class NetAccessTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // A one-second client timeout keeps the stall cases short; TearDown passes -1 so later
        // tests do not inherit it.
        CNetAccess::SetTimeoutForTests(1000);
        server.Serve("/500", {.status = 500});
        // /loop redirects to itself, so following redirects can never finish and must give up.
        server.Serve("/loop", {.status = 302, .location = server.Url("/loop")});
    }
    void TearDown() override {
        server.Stop();
        CNetAccess::SetTimeoutForTests(-1);
        TestEnv::TearDown();
    }
    QString Url(const std::string& path) const { return QString::fromStdString(server.Url(path)); }

    FaultServer server;
};

TEST_F(NetAccessTest, FetchTextCodes) {
    // "é" and "€" arrive one byte at a time and survive the split.
    server.Serve("/text", {.bytesPerSecond = 20, .body = "a\xC3\xA9\xE2\x82\xAC b"});
    server.Serve("/moved", {.status = 301, .location = server.Url("/text")});
    server.Serve("/cut", {.size = 5000, .fault = Fault::Truncate, .faultAt = 1000});
    server.Serve("/reset", {.size = 5000, .fault = Fault::Reset, .faultAt = 1000});
    server.Serve("/stall",
                 {.size = 5000, .fault = Fault::Stall, .faultAt = 1000, .stallMs = 20000});
    server.Serve("/silent", {.size = 5000, .fault = Fault::Stall, .faultAt = -1, .stallMs = 20000});
    server.Serve("/huge", {.size = CNetAccess::kMaxTextBytes + 1});
    const QString closed = QStringLiteral("http://127.0.0.1:%1/x").arg(ClosedPort());
    struct Case {
        QString url;
        int code;
        QString text;  // "old" when the text must stay as it was
    };
    const QString old = QStringLiteral("old");
    // Code 0 is success, including after a redirect. Code 2 is a failure before any body arrives
    // (missing, 500, redirect loop, silence from the start, refused connection, a bad or non-HTTP
    // URL) and leaves text as it was. Code 3 is a failure after the body started, or a body over
    // kMaxTextBytes.
    const std::vector<Case> cases = {
        {Url("/text"), 0, QStringLiteral("a\u00e9\u20ac b")},
        {Url("/moved"), 0, QStringLiteral("a\u00e9\u20ac b")},
        {Url("/none"), 2, old},
        {Url("/500"), 2, old},
        {Url("/loop"), 2, old},
        {Url("/silent"), 2, old},
        {closed, 2, old},
        {QStringLiteral("not a url"), 2, old},
        {QStringLiteral("ftp://127.0.0.1/x"), 2, old},
        {Url("/cut"), 3, {}},
        {Url("/reset"), 3, {}},
        {Url("/stall"), 3, {}},
        {Url("/huge"), 3, {}},
    };
    for (const Case& c : cases) {
        QString text = old;
        EXPECT_EQ(CNetAccess::FetchText(c.url, text), c.code) << c.url.toStdString();
        if (c.code == 3) {
            // For code 3 only a change is required, since the partial text is not fixed.
            EXPECT_NE(text, old) << c.url.toStdString();  // emptied once opened
        } else {
            EXPECT_EQ(text, c.text) << c.url.toStdString();
        }
    }
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // The first request carries the client's fixed user agent and uses GET.
    EXPECT_EQ(requests.front().Header("user-agent"), "Tavimo");
    EXPECT_EQ(requests.front().method, "GET");
}

TEST_F(NetAccessTest, DownloadToFileReplacesTheFileOnlyWhenComplete) {
    server.Serve("/file", {.size = 300000});
    server.Serve("/cut", {.size = 300000, .fault = Fault::Truncate, .faultAt = 100000});
    const QString folder = Path(QStringLiteral("dl"));
    QDir().mkpath(folder);
    const QString target = folder + QStringLiteral("/poster.jpg");

    // An empty target path returns 1.
    EXPECT_EQ(CNetAccess::DownloadToFile(Url("/file"), QString()), 1);
    EXPECT_EQ(CNetAccess::DownloadToFile(Url("/500"), target), 2);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(CNetAccess::DownloadToFile(Url("/file"), target), 0);
    EXPECT_EQ(FaultServer::FileMismatch(target.toStdString(), 300000), -1);
    EXPECT_EQ(QFileInfo(target).size(), 300000);

    WriteFile(target, "earlier");
    // A download cut at 100000 of 300000 bytes returns 3 and leaves the earlier content in place.
    EXPECT_EQ(CNetAccess::DownloadToFile(Url("/cut"), target), 3);
    EXPECT_EQ(ReadFile(target), "earlier");
    // A target inside a folder that does not exist returns 4.
    EXPECT_EQ(CNetAccess::DownloadToFile(Url("/file"), folder + QStringLiteral("/missing/x.jpg")),
              4);
    // Only poster.jpg remains, hidden files included, so no partial or temporary file is left
    // behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("poster.jpg")});
}

TEST_F(NetAccessTest, FetchPictureCodes) {
    const QByteArray png = PngBytes(7, 5);
    const std::string pngText(png.constData(), static_cast<size_t>(png.size()));
    server.Serve("/pic", {.body = pngText});
    server.Serve("/garbage", {.body = "not a picture"});
    server.Serve("/empty", {.body = ""});
    server.Serve("/nolength", {.body = pngText, .noLength = true});
    // Content-Length probes: 51 zeros before a 1, a leading plus sign, a terabyte, and a value
    // past 64 bits.
    server.Serve("/toolong", {.body = pngText, .contentLength = std::string(51, '0') + "1"});
    server.Serve("/signed", {.body = pngText, .contentLength = "+50"});
    server.Serve("/tera", {.body = pngText, .contentLength = "1000000000000"});
    server.Serve("/overflow", {.body = pngText, .contentLength = "99999999999999999999999"});
    server.Serve("/short", {.body = pngText, .contentLength = std::to_string(png.size() + 100)});
    server.Serve("/cut", {.size = 5000, .fault = Fault::Truncate, .faultAt = 1000});
    struct Case {
        const char* path;
        int code;
        bool picture;
    };
    // Code 0 means fetched, with a picture only when the body decodes; 2 is an HTTP failure, 3 a
    // missing or malformed length, 4 a declared length too large, and 5 a body shorter than
    // declared or cut off.
    const std::vector<Case> cases = {
        {"/pic", 0, true},   {"/garbage", 0, false},  {"/empty", 0, false},   {"/none", 2, false},
        {"/500", 2, false},  {"/nolength", 3, false}, {"/toolong", 3, false}, {"/signed", 3, false},
        {"/tera", 4, false}, {"/overflow", 4, false}, {"/short", 5, false},   {"/cut", 5, false},
    };
    for (const Case& c : cases) {
        // Starts non-null, so each case without a picture shows that FetchPicture clears it.
        QImage picture(1, 1, QImage::Format_RGB32);
        EXPECT_EQ(CNetAccess::FetchPicture(Url(c.path), picture), c.code) << c.path;
        EXPECT_EQ(!picture.isNull(), c.picture) << c.path;
        if (c.picture) {
            EXPECT_EQ(picture.size(), QSize(7, 5));
        }
    }
}

TEST_F(NetAccessTest, PingSendsTheRequestAndIgnoresTheAnswer) {
    // Registered with its query string, which must match the request target exactly.
    server.Serve("/report?vhi_id=7", {.size = 100000});
    CNetAccess::Ping(Url("/report?vhi_id=7"));
    CNetAccess::Ping(Url("/500"));
    CNetAccess::Ping(QStringLiteral("http://127.0.0.1:%1/x").arg(ClosedPort()));
    const auto requests = server.Requests();
    // Only the report and the 500 reach the server; the closed port never connects, and Ping gives
    // no result either way.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/report?vhi_id=7");
    EXPECT_EQ(requests[0].Header("user-agent"), "Tavimo");
}
