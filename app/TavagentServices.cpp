/*
 * Provides the services that start-up needs, built on the session bus, the download manager, the
 * library model and the automation objects. CreateManager must run first, because most other
 * members check m_manager and either do nothing or return a failure value without it.
 * RegisterAutomation and RunMainWindow both build the model on demand through CreateModel, so
 * either may run first. RunMainWindow then runs a local event loop until it is asked to quit, and
 * hands the model a callback that sets the module's idle time-out and signals shutdown.
 * DeleteMainWindow and DeleteManager clear listeners and back-pointers before the objects they
 * point at are destroyed.
 */
#include "app/TavagentServices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QMessageBox>
#include <QThreadPool>
#include <cstdio>

#include "app/OldboyRefresh.h"
#include "app/Registration.h"
#include "app/base/Log.h"
#include "app/base/cSimpleException.h"
#include "automation/CCoExpose.h"
#include "automation/CLibraryBus.h"
#include "automation/ItemFromXml.h"
#ifdef KOVAL_HAVE_LICENCE_ACQUISITION
#include "automation/GetLicenseFromURL.h"
#endif
#include "online/CNetAccess.h"
#include "online/ServiceEndpoints.h"
#include "store/CDM.h"
#include "ui/core/CDMLibraryManager.h"
#include "ui/core/CLibraryModel.h"
#include "ui/core/HeadlessView.h"

namespace {

// The running instance's answers to a second start of the program.
class InstanceRequests : public IInstanceRequests {
public:
    // Holds only a reference to the model, so it must not outlive it; RunMainWindow keeps it on
    // the stack while the model exists.
    explicit InstanceRequests(CLibraryModel& model) : m_model(model) {}
    void OnShowRequest() override { m_model.OnShowRequest(); }
    void OnQuitRequest() override { m_model.OnQuitRequest(); }

private:
    CLibraryModel& m_model;
};

}  // namespace

TavagentServices::TavagentServices() = default;
TavagentServices::~TavagentServices() = default;

bool TavagentServices::ConnectBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Returning false here makes start-up show the fatal message and end.
    if (!bus.isConnected()) return false;
    // Without the bus nobody can reach this process any more: end with the session.
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                SLOT(OnBusDisconnected()));
    return true;
}

void TavagentServices::OnBusDisconnected() {
    Log("Session bus connection lost");
    // Ends the running event loops, so RunMainWindow returns as it does on a quit request.
    QCoreApplication::exit(0);
}

void TavagentServices::ShowFatalMessage(const QString& text, const QString& caption) {
    // The text also goes to stderr, so it is kept even where the dialog cannot be seen.
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    QMessageBox::critical(nullptr, caption, text);
}

void TavagentServices::CreateManager() {
    m_manager = std::make_unique<CDM>();
}

int TavagentServices::Individualize() {
    // Without a manager the code is -1, and the caller logs that value as the individualization
    // result.
    return m_manager ? m_manager->Individualize() : -1;
}

void TavagentServices::DeleteManager() {
    // The automation object's manager and the manager's listener are cleared before reset destroys
    // the manager.
    if (m_coExpose) m_coExpose->SetManager(nullptr);
    if (m_manager) m_manager->SetListener(nullptr);
    m_manager.reset();
}

bool TavagentServices::IsManagerInitialized() {
    return m_manager && m_manager->IsInitialized();
}

void TavagentServices::InitializeManager() {
    if (m_manager) m_manager->Initialize();
}

bool TavagentServices::HasIncompleteDownload() {
    QStringList items;
    if (!m_manager || !m_manager->GetItemList(QString(), items)) return false;
    for (const QString& id : items)
        if (m_manager->GetProgress(id) < 100.0f) return true;
    return false;
}

void TavagentServices::RefreshAllItems() {
    if (m_manager) RefreshItemsFromService(*m_manager);
}

void TavagentServices::CreateModel() {
    // Built at most once: a later call keeps the existing model, and without a manager no model is
    // built, so m_model stays null.
    if (m_model || !m_manager) return;
    m_libraryManager = std::make_unique<CDMLibraryManager>(*m_manager);
    m_view = std::make_unique<HeadlessView>();
    m_model = std::make_unique<CLibraryModel>(*m_libraryManager, *m_view);
    // The download-end report is fire-and-forget: sent off the main thread.
    m_model->SetReporter([](const QString& vhi_id) {
        const QString url = ServiceEndpoints().DownloadEndReport(vhi_id);
        QThreadPool::globalInstance()->start([url] { CNetAccess::Ping(url); });
    });
}

bool TavagentServices::RegisterAutomation() {
    CreateModel();
    AutomationHooks hooks;
    // A null vhi pointer becomes "no purchase identifier"; a missing manager gives -1.
    hooks.itemFromXml = [this](const QString& id, const QString* vhi, const QString& xml) {
        if (!m_manager) return -1;
        return ItemFromXml(*m_manager, id, vhi ? std::optional<QString>(*vhi) : std::nullopt, xml);
    };
#ifdef KOVAL_HAVE_LICENCE_ACQUISITION
    hooks.getLicenseFromUrl = [this](const QString& id, const QString& url) {
        return m_manager && GetLicenseFromURL(*m_manager, id, url);
    };
#endif
    hooks.onNewLicense = [this](const QString& id) {
        return m_manager ? m_manager->OnNewLicense(id) : -1;
    };
    hooks.diagnostic = [this] { return m_manager ? m_manager->GetPlatformReport() : QString(); };
    // m_module stays null until RunMainWindow sets it and is null again after DeleteMainWindow; at
    // those times lock and unlock do nothing.
    hooks.lockModule = [this] {
        if (m_module) m_module->Lock();
    };
    hooks.unlockModule = [this] {
        if (m_module) m_module->Unlock();
    };
    m_coExpose = std::make_unique<CCoExpose>(m_manager.get(), m_model.get(), std::move(hooks));
    bool ok = m_coExpose->Export();
    // Without a model, only the CCoExpose object is exported.
    if (m_model) {
        m_library = std::make_unique<CLibraryBus>(*m_model);
        m_library->SetLanguageReaders(
            [](const QString& path) {
                QStringList list;
                CDM::GetMovieLanguages(path, list);
                return list;
            },
            [](const QString& path) {
                QStringList list;
                CDM::GetSAMILanguages(path, list);
                return list;
            });
        ok &= m_library->Export();
    }
    if (!ok) Log("Unable to export the automation objects on the session bus");
    // The service name is requested even when an export failed, but the result is true only when
    // the registration and every export succeeded.
    return QDBusConnection::sessionBus().registerService(QLatin1String(kAutomationService)) && ok;
}

void TavagentServices::RevokeAutomation() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The name is released first, so new clients stop reaching it before the objects are withdrawn
    // and destroyed.
    bus.unregisterService(QLatin1String(kAutomationService));
    bus.unregisterObject(QLatin1String(CLibraryBus::kPath));
    bus.unregisterObject(QLatin1String(CCoExpose::kPath));
    m_library.reset();
    m_coExpose.reset();
}

void TavagentServices::RunMainWindow(bool visibleAtStart, CExeModule& module) {
    CreateModel();
    if (!m_model) return;
    m_module = &module;
    // Captures the module by reference; it is the module that CMyApp owns, which outlives the
    // model.
    m_model->SetShutdown([&module](int idleMs) {
        module.SetIdleTimeout(idleMs);
        module.SignalShutdown();
    });
    m_manager->SetListener(m_model.get());
    m_model->LoadItems();
    if (visibleAtStart) m_model->ShowMainWindow(false, false);
    m_model->StartTimer();

    // Both live in this stack frame, so the instance name is held only while the loop runs and is
    // released by the server's destructor when the method returns.
    InstanceRequests requests(*m_model);
    InstanceServer server(requests);
    // A failed registration is only logged; the window still runs, but second starts get no
    // answer.
    if (!server.Register()) Log("Instance name already taken on the session bus");
    QEventLoop loop;
    // Runs until the quit request posted by the module's monitor, or the loss of the bus, ends the
    // loop.
    loop.exec();
    m_model->StopTimer();
    // A film finished since the last tick is reported before the program goes (the
    // application waits for the report's thread as it ends).
    m_model->ReportPendingEnds();
}

void TavagentServices::DeleteMainWindow() {
    // The listener is cleared before the model goes, and the model is destroyed before the view
    // and library manager it was built on, the reverse of CreateModel.
    if (m_manager) m_manager->SetListener(nullptr);
    if (m_coExpose) m_coExpose->SetModel(nullptr);
    m_library.reset();
    m_model.reset();
    m_view.reset();
    m_libraryManager.reset();
    // Clearing m_module turns the lock and unlock hooks into no-ops once the window is gone.
    m_module = nullptr;
}
