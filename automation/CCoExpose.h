#pragma once
// The automation object: what the service's web pages call, over the D-Bus
// session bus (name KOVAL.CoExpose, object /CoExpose, interface KOVAL.ICoExpose,
// members and their dispatch identifiers in KOVAL.ICoExpose.xml). It keeps only
// the safety-options word of each client connection; every call works on the
// download manager and the library model.
#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

class CDM;
class CLibraryModel;
class QDBusServiceWatcher;

// What the object calls in other subsystems.
struct AutomationHooks {
    // Fills a created record from the title XML: 0 complete, 1 not well-formed,
    // 2 no vod_title, 3 no film address, 4 no title. vhi_id null: none given.
    std::function<int(const QString& vti_id, const QString* vhi_id, const QString& xml)>
        itemFromXml;
    // Acquires a film's licence from an address.
    std::function<bool(const QString& vti_id, const QString& url)> getLicenseFromUrl;
    // A new licence should be there for the film (the manager's new-licence operation).
    std::function<int(const QString& vti_id)> onNewLicense;
    // The platform report (player and content-protection versions).
    std::function<QString()> diagnostic;
    // One lock of the server module per client connection while it is on the bus.
    std::function<void()> lockModule;
    std::function<void()> unlockModule;
};

class CCoExpose : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_PROPERTY(QString release READ release)
    Q_PROPERTY(QString diagnostic READ diagnostic)
public:
    static constexpr const char* kService = "KOVAL.CoExpose";
    static constexpr const char* kPath = "/CoExpose";
    static constexpr const char* kInterface = "KOVAL.ICoExpose";

    // Result of addDown when the call sets no code (a re-add, an unready manager).
    static constexpr short kCodeUnset = -1;
    static constexpr short kCodeEmptyId = 101;
    static constexpr short kCodeOther = 10;
    // Longest vti_id a record is made for.
    static constexpr int kMaxIdLength = 256;
    // Largest value name and value data put_value stores (the registry's own limits).
    static constexpr int kMaxValueName = 16383;
    static constexpr int kMaxValueBytes = 1024 * 1024;
    // IObjectSafety: safe for untrusted callers.
    static constexpr uint kSafeForUntrustedCaller = 1;

    CCoExpose(CDM* manager, CLibraryModel* model, AutomationHooks hooks, QObject* parent = nullptr);
    ~CCoExpose() override;

    // The manager and model go before the object at exit; calls then find no manager.
    void SetManager(CDM* manager) { m_dm = manager; }
    void SetModel(CLibraryModel* model) { m_model = model; }

    // Exports the object (with its adaptor) on a bus; false on failure.
    bool Export(QDBusConnection bus = QDBusConnection::sessionBus());
    // Client connections that hold a lock of the module.
    int ClientCount() const { return static_cast<int>(m_clients.size()); }

    // The interface XML the adaptor was generated from.
    static QByteArray InterfaceXml();

public slots:
    short addDown(const QString& vti_id, const QString& vhi_id, const QString& xmldata, int telech);
    QString status(const QString& vti_id);
    QString value(const QString& name);
    void put_value(const QString& name, const QString& value);
    bool getLicenseFromUrl(const QString& vti_id, const QString& url);
    void showWindow(int show);
    void showAdultWindow(int show);
    QString release();
    QString diagnostic();
    uint GetInterfaceSafetyOptions(const QString& iid, uint& enabled);
    void SetInterfaceSafetyOptions(const QString& iid, uint mask, uint enabled);

private slots:
    void OnClientGone(const QString& client);

private:
    // The calling connection ("" for a call from inside the process); its first
    // call takes a lock of the module.
    QString Caller();
    void ReleaseClient(const QString& client);
    void Refuse(const char* name, const QString& text);

    CDM* m_dm;
    CLibraryModel* m_model;
    AutomationHooks m_hooks;
    QSet<QString> m_clients;
    QHash<QString, uint> m_safety;
    QDBusServiceWatcher* m_watcher = nullptr;
};
