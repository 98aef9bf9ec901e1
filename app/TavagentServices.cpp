#include "app/TavagentServices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QMessageBox>
#include <cstdio>

#include "app/base/Log.h"
#include "app/OldboyRefresh.h"
#include "app/Registration.h"
#include "app/base/cSimpleException.h"
#include "store/CDM.h"

// Until the real main window exists: answers the running instance's requests and
// keeps the program alive until the quit path ends it.
class MainWindowStandIn : public IInstanceRequests {
public:
    MainWindowStandIn(bool visible, CExeModule& module) : m_visible(visible), m_module(module) {}

    void Run() {
        InstanceServer server(*this);
        if (!server.Register()) Log("Instance name already taken on the session bus");
        QEventLoop loop;
        loop.exec();
    }
    void OnShowRequest() override {
        m_visible = true;
        Log("Show request received");
    }
    void OnQuitRequest() override {
        m_visible = false;
        m_module.SetIdleTimeout(1000);
        m_module.SignalShutdown();
    }

private:
    bool m_visible;
    CExeModule& m_module;
};

TavagentServices::TavagentServices() = default;
TavagentServices::~TavagentServices() = default;

bool TavagentServices::ConnectBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    // Without the bus nobody can reach this process any more: end with the session.
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), this,
                SLOT(OnBusDisconnected()));
    return true;
}

void TavagentServices::OnBusDisconnected() {
    Log("Session bus connection lost");
    m_busLost = true;
    QCoreApplication::exit(0);
}

void TavagentServices::ShowFatalMessage(const QString& text, const QString& caption) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    QMessageBox::critical(nullptr, caption, text);
}

void TavagentServices::CreateManager() { m_manager = std::make_unique<CDM>(); }

int TavagentServices::Individualize() {
    return m_manager ? m_manager->Individualize() : -1;
}

void TavagentServices::DeleteManager() { m_manager.reset(); }

bool TavagentServices::IsManagerInitialized() { return m_manager && m_manager->IsInitialized(); }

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

bool TavagentServices::RegisterAutomation() {
    return QDBusConnection::sessionBus().registerService(QLatin1String(kAutomationService));
}

void TavagentServices::RevokeAutomation() {
    QDBusConnection::sessionBus().unregisterService(QLatin1String(kAutomationService));
}

void TavagentServices::RunMainWindow(bool visibleAtStart, CExeModule& module) {
    m_mainWindow = std::make_unique<MainWindowStandIn>(visibleAtStart, module);
    m_mainWindow->Run();
}

void TavagentServices::DeleteMainWindow() { m_mainWindow.reset(); }
