#pragma once
// The program's implementation of what start-up needs: the download manager, the
// library model behind the main window (shown headless until the widget window
// exists) and the automation objects on the session bus.
#include <QObject>
#include <QString>
#include <memory>

#include "app/CMyApp.h"
#include "app/InstanceControl.h"

class CDM;
class CDMLibraryManager;
class CLibraryModel;
class CCoExpose;
class CLibraryBus;
class HeadlessView;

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
    CLibraryModel* Model() const { return m_model.get(); }

private slots:
    void OnBusDisconnected();

private:
    void CreateModel();

    CExeModule* m_module = nullptr;
    std::unique_ptr<CDM> m_manager;
    std::unique_ptr<CDMLibraryManager> m_libraryManager;
    std::unique_ptr<HeadlessView> m_view;
    std::unique_ptr<CLibraryModel> m_model;
    std::unique_ptr<CCoExpose> m_coExpose;
    std::unique_ptr<CLibraryBus> m_library;
};
