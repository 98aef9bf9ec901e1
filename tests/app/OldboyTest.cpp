// The "oldboy" verb as a real process against a loopback service: every film of
// the list is refreshed from its title XML and gets its poster again.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include "tests/support/FaultServer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"

class OldboyTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        ASSERT_TRUE(bus.Start());
        UsePartnerIni("[Partner]\nServiceHost=" + QByteArray::fromStdString(server.Url("")) +
                      "\nDownloadHost=127.0.0.1\n");
    }
    void TearDown() override {
        if (running.state() != QProcess::NotRunning) {
            running.kill();
            running.waitForFinished(5000);
        }
        bus.Stop();
        server.Stop();
        TestEnv::TearDown();
    }
    std::string Title(const std::string& id, const std::string& inner) {
        const std::string doc = "<?xml version=\"1.0\"?><vod_title>" + inner + "</vod_title>";
        server.Serve("/GetXmlVodTitle.do?vtiId=" + id, {.body = doc});
        return doc;
    }
    static QByteArray Record(const char* id, const QString& root, const char* title) {
        return QByteArray("[") + id + "]\r\nDate=5\r\nTitle=" + title +
               "\r\nLocalPath=" + root.toUtf8() +
               "\r\nFile0=http://127.0.0.1:9/old/poster.jpg\r\nFile1=http://127.0.0.1:9/old/"
               "film.wmv\r\n"
               "Progress=40.00\r\n";
    }

    PrivateBus bus;
    FaultServer server;
    QProcess running;
};

TEST_F(OldboyTest, RefreshesEveryFilmFromTheService) {
    const QString root = Home() + QStringLiteral("/My Videos/KOVAL");
    const std::string host = server.Url("");
    Title("R1", "<imgurl>" + host + "/posters/r1.jpg</imgurl><movieurl>" + host +
                    "/films/r1.wmv</movieurl><title>Nouveau: titre</title>"
                    "<description><year>2001</year></description>");
    server.Serve("/posters/r1.jpg", {.size = 25000});
    server.Serve("/GetXmlVodTitle.do?vtiId=R2", {.status = 500});
    Title("R3",
          "<imgurl>" + host + "/posters/..</imgurl><movieurl>m.wmv</movieurl><title>Trois</title>");
    Title("R4",
          "<imgurl>http://elsewhere.example/p.jpg</imgurl><movieurl>m.wmv</movieurl><title>Quatre</"
          "title>");
    Title("R5", "<imgurl>p.jpg</imgurl><title>Cinq</title>");  // no film: code 3, no poster
    const QString list = Path(QStringLiteral("data/Tavimo/KOVAL.ini"));
    WriteFile(list, "[General]\r\nDate=1\r\n" + Record("R1", root, "Ancien") +
                        Record("R2", root, "Deux") + Record("R3", root, "Trois") +
                        Record("R4", root, "Quatre") + Record("R5", root, "Cinq"));

    running.setProcessChannelMode(QProcess::ForwardedChannels);
    running.start(QStringLiteral(TAVAGENT_BIN), {QStringLiteral("-oldboy")});
    ASSERT_TRUE(running.waitForStarted(10000));
    // The refresh runs while the verbs are read, before the program becomes the
    // running instance.
    ASSERT_TRUE(bus.WaitForName(QStringLiteral("KOVAL.Tavagent")));
    QProcess quit;
    quit.start(QStringLiteral(TAVAGENT_BIN), {QStringLiteral("-quit")});
    ASSERT_TRUE(quit.waitForFinished(20000));
    ASSERT_TRUE(running.waitForFinished(20000));

    const QByteArray file = ReadFile(list);
    EXPECT_TRUE(file.contains("Title=Nouveau: titre\r\n")) << file.toStdString();
    EXPECT_TRUE(file.contains("Description=<year>2001</year>\r\n"));
    EXPECT_TRUE(file.contains(("File1=" + host + "/films/r1.wmv\r\n").c_str()));
    EXPECT_TRUE(file.contains(("File2=" + host + "/films/r1_SMI.smi\r\n").c_str()));
    EXPECT_FALSE(file.contains("Vhi_id="));
    EXPECT_TRUE(file.contains("Title=Deux\r\n"));  // its title XML could not be fetched

    // The poster lands in the film's own folder, named as its address ends.
    const QString poster = root + QStringLiteral("/Nouveau- titre/r1.jpg");
    EXPECT_EQ(FaultServer::FileMismatch(poster.toStdString(), 25000), -1);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("Nouveau- titre")}));
    EXPECT_TRUE(LogHas(QStringLiteral("[RefreshAllItems]Refused poster name for vti_id : R3")));
    EXPECT_TRUE(LogHas(QStringLiteral("#10003: Invalid download server: elsewhere.example")));
    EXPECT_TRUE(LogHas(QStringLiteral("File added vti_id : R1, index : 0")));
    int asked = 0;
    for (const auto& r : server.Requests())
        asked += r.target.rfind("/GetXmlVodTitle.do?vtiId=", 0) == 0;
    EXPECT_EQ(asked, 5);
}
