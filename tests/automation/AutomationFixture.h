/*
 * Builds a chain of objects in dependency order and takes it down in TearDown: the loopback film
 * files, a test application, a uniquely named connection to the private bus, an initialised
 * download manager, then the library manager and model it feeds, the two exported bus objects and
 * finally the service name. Tests reach the objects through Run, Tavctl, Gdbus or CallFrom. Each
 * of these keeps this process's event loop turning while it waits, so the objects can answer
 * clients on the same thread. The hooks record licence requests and lock counts in fields the
 * tests read.
 */
#pragma once
// The automation objects of a running program, in the test's own process, on a
// private session bus: the real download manager over a loopback film server, the
// library model with a headless window, CCoExpose and /Library. Clients are real
// processes (tavctl, gdbus) or a second connection of this process.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>
#include <memory>

#include "app/base/WorkerNotice.h"
#include "automation/CCoExpose.h"
#include "automation/CLibraryBus.h"
#include "automation/ItemFromXml.h"
#include "store/CDM.h"
#include "store/DownloadListKeys.h"
#include "tests/support/FaultServer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"
#include "ui/core/CDMLibraryManager.h"
#include "ui/core/CLibraryModel.h"
#include "ui/core/HeadlessView.h"

// code stays -1 when the client did not start, did not end within the wait or crashed; out and err
// are then empty.
struct ProcessResult {
    int code = -1;
    QString out;
    QString err;
};

class AutomationFixture : public TestEnv {
protected:
    // The film size in bytes. At 60000 bytes per second a 600000-byte film takes about ten seconds
    // to serve.
    static constexpr int64_t kFilm = 600000;

    void SetUp() override {
        TestEnv::SetUp();
        UsePartnerIni("[Partner]\nDownloadHost=127.0.0.1\n");
        ASSERT_TRUE(bus.Start());
        // Films A and B each get a poster, a film and a subtitle, at the paths OrderXml points to
        // plus the film_SMI.smi name derived from the film.
        for (const char* id : {"A", "B"}) {
            server.Serve(std::string("/") + id + "/poster.jpg", {.size = 2000});
            // Slow enough to stay the running download while a test looks at it.
            server.Serve(std::string("/") + id + "/film.wmv",
                         {.size = kFilm, .bytesPerSecond = 60000});
            server.Serve(std::string("/") + id + "/film_SMI.smi", {.size = 300});
        }
        app = std::make_unique<TestApplication>();
        // Qt keeps named connections, and connecting again under a used name returns the old
        // connection. The serial therefore gives each test its own name: "server-1", then
        // "server-2", and so on.
        connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            bus.Address(), QStringLiteral("server-%1").arg(++serial)));
        ASSERT_TRUE(connection->isConnected());
        dm = std::make_unique<CDM>();
        ASSERT_EQ(dm->Initialize(), 0);
        libraryManager = std::make_unique<CDMLibraryManager>(*dm);
        model = std::make_unique<CLibraryModel>(*libraryManager, view);
        // The listener is set before LoadItems, so changes the download manager makes from then on
        // reach the model.
        dm->SetListener(model.get());
        model->LoadItems();

        AutomationHooks hooks;
        hooks.itemFromXml = [this](const QString& id, const QString* vhi, const QString& xml) {
            // A null vhi pointer becomes std::nullopt, so ItemFromXml can tell an absent value
            // from an empty string.
            return ItemFromXml(*dm, id, vhi ? std::optional<QString>(*vhi) : std::nullopt, xml);
        };
        hooks.onNewLicense = [this](const QString& id) {
            newLicences << id;
            return 0;
        };
        hooks.getLicenseFromUrl = [this](const QString& id, const QString& url) {
            licenceRequests << id + QLatin1Char(' ') + url;
            // Each request is recorded, and a request succeeds only when its URL is on the
            // loopback address.
            return url.startsWith(QLatin1String("http://127.0.0.1"));
        };
        hooks.diagnostic = [] { return QStringLiteral("player 2,0; licences 1.0"); };
        hooks.lockModule = [this] { ++locks; };
        hooks.unlockModule = [this] { ++unlocks; };
        object = std::make_unique<CCoExpose>(dm.get(), model.get(), std::move(hooks));
        ASSERT_TRUE(object->Export(*connection));
        library = std::make_unique<CLibraryBus>(*model);
        ASSERT_TRUE(library->Export(*connection));
        // The service name is taken only after both objects are exported, so a client that finds
        // the name can already reach them.
        ASSERT_TRUE(connection->registerService(QLatin1String(CCoExpose::kService)));
    }

    void TearDown() override {
        // The bus objects go first, and the listener is cleared before the model is destroyed so
        // the download manager cannot call into a freed model. The connection's name is read
        // before the reset because disconnectFromBus needs it.
        library.reset();
        object.reset();
        if (dm) dm->SetListener(nullptr);
        model.reset();
        dm.reset();
        libraryManager.reset();
        const QString name = connection->name();
        connection.reset();
        QDBusConnection::disconnectFromBus(name);
        app.reset();
        server.Stop();
        bus.Stop();
        TestEnv::TearDown();
    }

    QString OrderXml(const char* id, const QString& title = QStringLiteral("Film")) const {
        const std::string base = std::string("/") + id;
        // For id "A" the XML points to server.Url("/A/poster.jpg") and server.Url("/A/film.wmv")
        // under the given title.
        return QStringLiteral(
                   "<vod_title><imgurl>%1</imgurl><movieurl>%2</movieurl><title>%3</title></"
                   "vod_title>")
            .arg(QString::fromStdString(server.Url(base + "/poster.jpg")),
                 QString::fromStdString(server.Url(base + "/film.wmv")), title);
    }

    // Runs a client process to its end while this process answers its calls.
    ProcessResult Run(const QString& program, const QStringList& args,
                      const QByteArray& input = {}) {
        QProcess p;
        p.start(program, args);
        ProcessResult r;
        if (!p.waitForStarted(10000)) return r;
        // Closing the write channel, even with no input, lets a client that reads standard input
        // see its end instead of waiting for it.
        if (!input.isEmpty()) p.write(input);
        p.closeWriteChannel();
        // Events are pumped rather than blocked on, because the client's calls are answered by
        // this same process. After 60 s the client is killed and the result keeps code -1.
        if (!PumpUntil([&] { return p.state() == QProcess::NotRunning; }, 60000)) {
            p.kill();
            p.waitForFinished(5000);
            return r;
        }
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }
    ProcessResult Tavctl(const QStringList& args, const QByteArray& input = {}) {
        return Run(QStringLiteral(TAVCTL_BIN), args, input);
    }
    ProcessResult Gdbus(const QString& method, const QStringList& args) {
        // Builds "gdbus call --session --dest ... --method Interface.method" and appends the
        // caller's arguments as given.
        return Run(QStringLiteral("gdbus"),
                   QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                               QStringLiteral("--dest"), QLatin1String(CCoExpose::kService),
                               QStringLiteral("--object-path"), QLatin1String(CCoExpose::kPath),
                               QStringLiteral("--method"),
                               QLatin1String(CCoExpose::kInterface) + QLatin1Char('.') + method} +
                       args);
    }
    // A call from a second connection of this process (a client that keeps its
    // connection between calls).
    QDBusMessage CallFrom(QDBusConnection& client, const QString& member,
                          const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(CCoExpose::kService), QLatin1String(CCoExpose::kPath),
            QLatin1String(CCoExpose::kInterface), member);
        call.setArguments(args);
        // The call is asynchronous, with pumping until it finishes, because a blocking call on
        // this thread would stop the exported objects from answering it.
        QDBusPendingCall pending = client.asyncCall(call, 60000);
        PumpUntil([&] { return pending.isFinished(); }, 60000);
        return pending.reply();
    }
    QDBusConnection Client(const QString& name) {
        // Asking again with the same name returns the same connection, which gives a client that
        // keeps its connection between calls.
        return QDBusConnection::connectToBus(bus.Address(), name);
    }

    // Calls the object directly, without going over the bus.
    QString Status(const QString& id) { return object->status(id); }

    // The counter is shared by every test in the process, so connection names never repeat.
    static inline int serial = 0;
    PrivateBus bus;
    FaultServer server;
    std::unique_ptr<TestApplication> app;
    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<CDM> dm;
    std::unique_ptr<CDMLibraryManager> libraryManager;
    // The view is declared before the model, so with the default reverse order of destruction it
    // outlives the model that was built on it.
    HeadlessView view;
    std::unique_ptr<CLibraryModel> model;
    std::unique_ptr<CCoExpose> object;
    std::unique_ptr<CLibraryBus> library;
    QStringList newLicences;
    QStringList licenceRequests;
    int locks = 0;
    int unlocks = 0;
};
