#pragma once
// Requests from a second start of the program to the running instance, over the
// D-Bus session bus: the running instance owns kInstanceService and answers
// "ShowRequest" and "QuitRequest" on kInstancePath.
#include <QObject>
#include <QString>

extern const char* const kInstanceService;    // "KOVAL.Tavagent"
extern const char* const kInstancePath;       // "/MainWindow"
extern const char* const kInstanceInterface;  // "KOVAL.MainWindow"
extern const char* const kMainWindowTitle;    // the running instance's window title

// True when a running instance answers on the bus.
bool FindRunningInstance();
// Sends a request and waits for the running instance to handle it.
bool SendShowRequest();
bool SendQuitRequest();

// What the running instance does on a request (the main window implements it).
class IInstanceRequests {
public:
    virtual ~IInstanceRequests() = default;
    virtual void OnShowRequest() = 0;
    virtual void OnQuitRequest() = 0;
};

// The running instance's end: exports the requests and owns the bus name while alive.
class InstanceServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "KOVAL.MainWindow")
    Q_PROPERTY(QString Title READ Title)
public:
    explicit InstanceServer(IInstanceRequests& target, QObject* parent = nullptr);
    ~InstanceServer() override;
    // Exports the object and takes the bus name; false when another process owns it.
    bool Register();
    QString Title() const { return QString::fromLatin1(kMainWindowTitle); }

public slots:
    void ShowRequest();
    void QuitRequest();

private:
    IInstanceRequests& m_target;
    bool m_registered = false;
};
