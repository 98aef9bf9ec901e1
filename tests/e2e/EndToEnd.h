#pragma once
// The road of one order with real parts: the reference service KovalService on
// loopback (its own process), Tavagent on a private session bus and tavctl as the
// client, in a private HOME per test.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "tests/support/PrivateBus.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestEnv.h"

namespace e2e {

// One HTTP GET on loopback; false when no 200 answer came.
bool HttpGet(const QString& url, QByteArray& body);

QByteArray Sha256(const QByteArray& bytes);

// The reference service as a process of its own, in a folder of the test.
class ServiceProcess {
public:
    ~ServiceProcess() { Stop(); }
    // Starts it on port (0: any free port); false with why when it does not
    // become ready in time. Its output goes to outputFile (appended).
    bool Start(const QString& folder, const QString& partnerFile, qint64 rate, int port,
               const QString& outputFile, QString* why);
    void Stop();
    QString BaseUrl() const { return m_baseUrl; }
    int Port() const { return m_port; }

private:
    QProcess m_process;
    QString m_output;
    QString m_baseUrl;
    int m_port = 0;
};

// The films of the reference service, made once per build folder and copied
// into each test's service folder (without its reports).
bool PrepareServiceFolder(const QString& folder, QString* why);

class EndToEndTest : public TestEnv {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the service (rate 0: unthrottled) in this test's service folder.
    bool StartService(qint64 rate = 0, int port = 0);
    // Starts Tavagent and waits until it owns its bus name.
    bool StartAgent();
    // Ends Tavagent with -quit and waits for its exit.
    void QuitAgent();
    // Ends Tavagent with SIGKILL.
    void KillAgent();

    ProgramRun Tavctl(const QStringList& args, int timeoutMs = 60000);
    // The title's XML from the service, handed over with `tavctl add`; the exit code.
    int Order(const QString& vti, bool licenceOnly = false);
    QString Status(const QString& vti);
    QJsonArray List();
    QJsonObject Item(const QString& vti);
    // Waits (bounded) until the film's status is idle with its download complete.
    bool WaitComplete(const QString& vti, int timeoutMs = 120000);

    // The catalogue entry of a title (vhi_id, licence_url, rights...).
    QJsonObject Title(const QString& vti);
    // A file of the service (path below its address), "" when it cannot be fetched.
    QByteArray ServiceFile(const QString& path);
    qint64 FilmSize(const QString& vti) const;
    // The byte ranges ("FIRST-LAST") of the transfers of a service file (path below
    // its address) the service started, in order, over all its runs in this test.
    QStringList Transfers(const QString& path) const;
    // Download-end reports the service received for a purchase.
    int DownloadEndReports(const QString& vhi);
    // The value of a key of a record of the download list ("" when missing).
    QString ListValue(const QString& section, const QString& key) const;

    QString ServiceFolder() const { return Path(QStringLiteral("service")); }
    QString PartnerFile() const { return Path(QStringLiteral("partner.ini")); }

    ServiceProcess service;
    PrivateBus bus;
    QProcess agent;
    QJsonArray catalogue;
};

}  // namespace e2e
