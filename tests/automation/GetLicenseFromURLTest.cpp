// Licence acquisition against a loopback licence server: signed answers from the
// service host are stored and the film's licence state is read again; anything
// else is refused with nothing changed.
#include <gtest/gtest.h>

#include "automation/GetLicenseFromURL.h"
#include "platform/media/Licence.h"
#include "store/CDM.h"
#include "tests/support/FaultServer.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"

// Each test makes a fresh key pair. The public key goes into the partner settings, with
// ServiceHost set to the loopback server's root address.
class GetLicenseFromURLTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        ASSERT_TRUE(media::MakeLicenceKeyPair(privateKey, publicKey));
        // The download host and licence key sit beside ServiceHost. The third test leaves the key
        // out to show what depends on it.
        UsePartnerIni("[Partner]\nServiceHost=" + QByteArray::fromStdString(server.Url("")) +
                      "\nDownloadHost=dl.koval.example\nLicenceKey=" + publicKey.toBase64() + "\n");
        dm = std::make_unique<CDM>();
        ASSERT_EQ(dm->Initialize(), 0);
        // Records the licence-state reads the manager starts.
        dm->SetLicenceReaderStarter([this](const QString& path, const QString& id,
                                           std::shared_ptr<NotifyTarget>, int mode) {
            // Records the id, path and mode of each licence-state read, formatted as "%1 %2 %3".
            // The empty worker returned means no read actually runs.
            refreshed << QStringLiteral("%1 %2 %3").arg(id, path).arg(mode);
            return std::shared_ptr<WorkerThread>();
        });
    }
    void TearDown() override {
        dm.reset();
        server.Stop();
        other.Stop();
        TestEnv::TearDown();
    }
    // Builds a licence for keyId with a 16-byte content key, a fixed issue time and a single play
    // right of category 1, signed with signingKey.
    std::string Licence(const QString& keyId, const QByteArray& signingKey) {
        media::LicenceDocument doc;
        doc.keyId = keyId;
        doc.contentKey = QByteArray(16, '\x2a');
        doc.issued = 1700000000;
        media::LicenceStateEntry unlimited;
        unlimited.category = 1;
        doc.rights[QString::fromLatin1(media::kActionPlay)] = {unlimited};
        return media::SignLicence(doc, signingKey).toStdString();
    }
    QString Url(const FaultServer& s, const std::string& path) const {
        return QString::fromStdString(s.Url(path));
    }

    FaultServer server;
    FaultServer other;
    QByteArray privateKey, publicKey;
    std::unique_ptr<CDM> dm;
    QStringList refreshed;
};

TEST_F(GetLicenseFromURLTest, SignedLicenceFromTheServiceIsStored) {
    server.Serve("/lic?k=K1", {.body = Licence(QStringLiteral("K1"), privateKey)});
    EXPECT_TRUE(GetLicenseFromURL(*dm, QStringLiteral("F1"), Url(server, "/lic?k=K1")));
    // The format with an empty path yields two spaces between the id and the mode 1.
    EXPECT_EQ(refreshed, QStringList{QStringLiteral("F1  1")});  // no film file yet: empty path
    EXPECT_TRUE(LogHas(QStringLiteral("[GetLicenseFromURL]Got license for vti_id : F1")));
    // A store opened with the service's public key now finds K1.
    EXPECT_TRUE(media::LicenceStore(publicKey).HasLicence(QStringLiteral("K1")));
}

TEST_F(GetLicenseFromURLTest, RefusedAnswersAndServersChangeNothing) {
    QByteArray otherPrivate, otherPublic;
    ASSERT_TRUE(media::MakeLicenceKeyPair(otherPrivate, otherPublic));
    // Covers three failures from the right host: a licence signed with another key, a body that is
    // not a licence, and a 403 answer.
    server.Serve("/foreign", {.body = Licence(QStringLiteral("K2"), otherPrivate)});
    server.Serve("/garbage", {.body = "{not a licence"});
    server.Serve("/refused", {.status = 403});
    // other serves a correctly signed licence, but on another port of the same address.
    other.Serve("/lic", {.body = Licence(QStringLiteral("K3"), privateKey)});
    const std::vector<QString> urls = {
        Url(server, "/refused"),
        Url(server, "/foreign"),
        Url(server, "/garbage"),
        Url(other, "/lic"),                                           // same host, other port
        QString::fromStdString(server.Url("localhost", "/refused")),  // another host name
        QStringLiteral("ftp://127.0.0.1/lic"),
    };
    for (const QString& url : urls) {
        // Each refused address fails and logs "Failed url: " followed by the exact address.
        EXPECT_FALSE(GetLicenseFromURL(*dm, QStringLiteral("F1"), url)) << url.toStdString();
        EXPECT_TRUE(LogHas(QStringLiteral("[GetLicenseFromURL]Failed url: ") + url))
            << url.toStdString();
    }
    // A refusal must never start a licence-state read.
    EXPECT_TRUE(refreshed.isEmpty());
    // No request reached the other port: the address is refused before anything is fetched from
    // it.
    EXPECT_TRUE(other.Requests().empty());
    const media::LicenceStore store(publicKey);
    EXPECT_FALSE(store.HasLicence(QStringLiteral("K2")));
    // Neither the foreign-signed K2 nor the other-port K3 was stored.
    EXPECT_FALSE(store.HasLicence(QStringLiteral("K3")));
}

TEST_F(GetLicenseFromURLTest, WithoutTheServiceKeyNothingIsAsked) {
    // The partner settings here carry no LicenceKey.
    UsePartnerIni("[Partner]\nServiceHost=" + QByteArray::fromStdString(server.Url("")) + "\n");
    server.Serve("/lic", {.body = Licence(QStringLiteral("K1"), privateKey)});
    EXPECT_FALSE(GetLicenseFromURL(*dm, QStringLiteral("F1"), Url(server, "/lic")));
    // Without the key, no request is made and the failure is not logged as a failed address.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(LogHas(QStringLiteral("[GetLicenseFromURL]Failed url: ") + Url(server, "/lic")));
}
