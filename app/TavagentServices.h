#pragma once
// The program's implementation of what start-up needs. Parts that are not
// built yet are small stand-ins that keep the start-up order.
#include <QObject>
#include <QString>
#include <memory>

#include "app/CMyApp.h"
#include "app/InstanceControl.h"

class MainWindowStandIn;
class CDM;

class TavagentServices : public QObject, public AppServices {
    Q_OBJECT
public:
    TavagentServices();
    ~TavagentServices() override;

    bool ConnectBus() override;
    void ShowFatalMessage(const QString& text, const QString& caption) override;
    void CreateManager() override;
    void DeleteManager() override;
    bool IsManagerInitialized() override;
    void InitializeManager() override;
    bool HasIncompleteDownload() override;
    void RefreshAllItems() override;
    int Individualize() override;
    int CheckForUpdate() override { return 1; }
    bool RegisterAutomation() override;
    void RevokeAutomation() override;
    void RunMainWindow(bool visibleAtStart, CExeModule& module) override;
    void DeleteMainWindow() override;
    // True once the session bus connection is gone.
    bool BusLost() const { return m_busLost; }

private slots:
    void OnBusDisconnected();

private:
    bool m_busLost = false;
    std::unique_ptr<CDM> m_manager;
    std::unique_ptr<MainWindowStandIn> m_mainWindow;
};
