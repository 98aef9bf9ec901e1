#pragma once
// The application object: start-up, command-line verbs, single instance and the
// shutdown order of the program.
#include <QStringList>
#include <memory>

#include "app/CExeModule.h"
#include "app/CommandLine.h"

// What start-up needs of the rest of the program. The subsystems the
// application builds on implement it; tests and early builds use stand-ins.
class AppServices {
public:
    virtual ~AppServices() = default;
    // False when the session bus cannot be reached.
    virtual bool ConnectBus() = 0;
    // Tells the user that start-up failed before anything else could work.
    virtual void ShowFatalMessage(const QString& text, const QString& caption) = 0;
    virtual void CreateManager() = 0;
    virtual void DeleteManager() = 0;
    virtual bool IsManagerInitialized() = 0;
    virtual void InitializeManager() = 0;
    // True when a download of the list is below 100 %.
    virtual bool HasIncompleteDownload() = 0;
    // Refreshes every item from the service and fetches its poster again.
    virtual void RefreshAllItems() = 0;
    // Upgrades the content-protection client; its integer result code.
    virtual int Individualize() = 0;
    // 0 when a newer version is being installed and the program must end.
    virtual int CheckForUpdate() = 0;
    // Takes the automation name on the bus so that clients reach this process.
    virtual bool RegisterAutomation() = 0;
    virtual void RevokeAutomation() = 0;
    // Creates the main window and runs it until it closes (the quit request).
    virtual void RunMainWindow(bool visibleAtStart, CExeModule& module) = 0;
    virtual void DeleteMainWindow() = 0;
};

class CMyApp {
public:
    CMyApp(AppServices& services, QStringList arguments, QString programPath);
    ~CMyApp();

    // The whole start-up; false when the process must end at once.
    bool InitInstance();
    // The shutdown order; returns the process exit code.
    int ExitInstance();

    CExeModule& Module() { return m_module; }
    bool RunAsServer() const { return m_runAsServer; }

private:
    void ApplyVerb(Verb verb);
    bool FinishStartup();
    // True (and logged) when a running instance owns the download list, which this
    // process must then neither write nor download from.
    bool ListOwnedElsewhere(const char* verb) const;

    AppServices& m_services;
    QStringList m_arguments;
    QString m_programPath;
    CExeModule m_module;
    bool m_runAsServer = true;
    bool m_showMainWindow = false;
    bool m_checkForUpdates = true;
    bool m_keepRunning = true;
    bool m_automationRegistered = false;
    bool m_otherInstance = false;
};
