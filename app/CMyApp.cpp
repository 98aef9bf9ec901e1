#include "app/CMyApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include "app/InstanceControl.h"
#include "app/Registration.h"
#include "app/base/Environment.h"
#include "app/base/Language.h"
#include "app/base/Log.h"
#include "app/base/Settings.h"
#include "platform/Folders.h"
#include "platform/NamedLock.h"

CMyApp::CMyApp(AppServices& services, QStringList arguments, QString programPath)
    : m_services(services),
      m_arguments(std::move(arguments)),
      m_programPath(std::move(programPath)) {}

CMyApp::~CMyApp() {
    m_module.Terminate();
}

bool CMyApp::InitInstance() {
    // Without the session bus no client could reach the program.
    if (!m_services.ConnectBus()) {
        m_services.ShowFatalMessage(QStringLiteral("OLE Initialization Failed!"),
                                    QStringLiteral("KOVAL"));
        return false;
    }
    // The module and the program version.
    m_module.Init();
    Settings::ProgramVersion();
    // The command line, cut to its buffer.
    const QString buffer = CommandLineBuffer(m_arguments);
    // The temporary folder, which the log needs.
    const QString temp = platform::Folders::TempFolder();
    if (!temp.isEmpty()) CreateFolderWithParents(temp);
    // The download manager (writes the session banner).
    m_services.CreateManager();
    // What start-up does unless a verb says otherwise.
    m_runAsServer = m_checkForUpdates = m_keepRunning = true;
    m_showMainWindow = false;
    // The single-instance lock, held until start-up processing ends. It is taken
    // before the verbs: those that open the download list leave it to a running
    // instance, the only process that may write it.
    platform::NamedLock instanceLock{QString::fromLatin1(kInstanceMutexName)};
    const bool existed = !instanceLock.TryLock();
    m_otherInstance = existed;
    for (Verb verb : ReadVerbs(buffer)) ApplyVerb(verb);

    if (m_runAsServer && !existed) return FinishStartup();

    // Another instance runs: it gets the show request.
    if (m_showMainWindow && FindRunningInstance()) SendShowRequest();
    return true;
}

bool CMyApp::FinishStartup() {
    // Relative paths start from the program's folder; the interface language.
    QDir::setCurrent(QFileInfo(m_programPath).absolutePath());
    ApplyLanguageSetting(Settings::Get(QStringLiteral("Language")));
    // A newer version being installed ends this one.
    if (m_checkForUpdates && m_services.CheckForUpdate() == 0) return false;
    // A check that found nothing to download ends here.
    if (!m_keepRunning) return false;
    // The lifetime monitor: without a time-out, only the quit request ends the program.
    m_module.SetIdleTimeout(CExeModule::kInfinite);
    QCoreApplication* app = QCoreApplication::instance();
    m_module.StartMonitor([app] {
        if (app)
            QMetaObject::invokeMethod(
                app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    // Clients may reach the automation server from now on.
    m_automationRegistered = m_services.RegisterAutomation();
    // The manager, then the main window until it closes.
    if (!m_services.IsManagerInitialized()) m_services.InitializeManager();
    m_services.RunMainWindow(m_showMainWindow, m_module);
    return true;
}

void CMyApp::ApplyVerb(Verb verb) {
    switch (verb) {
        case Verb::Embedding:
            Log("Embedding or Automation");
            m_checkForUpdates = false;
            break;
        case Verb::UnregServer:
            Log("UnregServer");
            UnregisterServer();
            m_runAsServer = false;
            break;
        case Verb::RegServer:
            Log("RegServer");
            // No zone mappings: the browser gateway decides which pages may call us.
            RegisterServer(m_programPath);
            m_runAsServer = false;
            break;
        case Verb::Indiv: {
            Log("Individualizing...");
            const int code = m_services.Individualize();
            Log("Individualization completed with code: %d.", code);
            m_runAsServer = false;
            break;
        }
        case Verb::Check:
            if (ListOwnedElsewhere("Check")) break;
            m_services.InitializeManager();
            m_keepRunning = m_services.HasIncompleteDownload();
            if (!m_keepRunning) Log("Check didn't found any incomplete downloads. Closing...");
            break;
        case Verb::OldBoy:
            if (ListOwnedElsewhere("OldBoy")) break;
            m_services.InitializeManager();
            m_services.RefreshAllItems();
            break;
        case Verb::Quit:
            Log("Force quit !");
            if (FindRunningInstance()) SendQuitRequest();
            m_runAsServer = false;
            break;
        case Verb::Show:
            m_showMainWindow = true;
            break;
    }
}

bool CMyApp::ListOwnedElsewhere(const char* verb) const {
    if (!m_otherInstance) return false;
    Log("%s: the running instance owns the download list; it is left alone", verb);
    return true;
}

int CMyApp::ExitInstance() {
    m_services.DeleteManager();
    m_services.DeleteMainWindow();
    if (m_runAsServer) {
        if (m_automationRegistered) m_services.RevokeAutomation();
        Log("Session ended !");
    }
    m_module.Terminate();
    return 0;
}
