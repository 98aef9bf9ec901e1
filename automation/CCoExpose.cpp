/*
 * Answers D-Bus calls from the service's web pages by working on the download manager and the
 * library model, with results and failures in the forms the callers expect. Every slot first calls
 * Caller(), which tracks each calling bus connection: it takes one module lock per client and
 * watches the client so that its departure runs ReleaseClient(), which drops the client's safety
 * word and gives back the lock. Export() must run before any bus call, because it creates the
 * watcher that Caller() uses. Failures go back as D-Bus error replies through Refuse(); calls made
 * inside the process only get the plain return value.
 */
#include "automation/CCoExpose.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>

#include "app/base/Log.h"
#include "app/base/Settings.h"
#include "automation/CoExposeAdaptor.h"
#include "store/CDM.h"
#include "ui/core/CLibraryModel.h"

namespace {

// D-Bus errors standing for the results a caller must see as failures.
constexpr const char* kErrorFalse = "KOVAL.Error.False";              // S_FALSE without a value
constexpr const char* kErrorFail = "KOVAL.Error.Fail";                // E_FAIL
constexpr const char* kErrorNoInterface = "KOVAL.Error.NoInterface";  // E_NOINTERFACE
constexpr const char* kErrorInvalidArg = "KOVAL.Error.InvalidArg";    // E_INVALIDARG

// Interfaces the object answers for: IUnknown, IDispatch, ICoExpose, IObjectSafety
// (identifier text with or without braces, any case), or the bus interface name.
bool IsSupportedInterface(const QString& iid) {
    // Compared without regard to case, after one pair of braces has been removed; for example
    // "{b864e7dd-14a9-4a2d-992a-20217ab1917c}" matches the third entry.
    static const char* const kIds[] = {
        "00000000-0000-0000-C000-000000000046",
        "00020400-0000-0000-C000-000000000046",
        "B864E7DD-14A9-4A2D-992A-20217AB1917C",
        "CB5BDC81-93C1-11CF-8F20-00805F2CD064",
    };
    // The bus interface name is compared exactly, so case matters here.
    if (iid == QLatin1String(CCoExpose::kInterface)) return true;
    QString bare = iid;
    // Braces are stripped only when both are present, so "{ABC" is compared as it stands and
    // fails.
    if (bare.startsWith(QLatin1Char('{')) && bare.endsWith(QLatin1Char('}')))
        bare = bare.mid(1, bare.size() - 2);
    for (const char* id : kIds)
        if (bare.compare(QLatin1String(id), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// An identifier the download list keeps as it is: a section name of 8-bit
// characters without line breaks, control characters or brackets.
bool IsStorableId(const QString& id) {
    // The length is counted in UTF-16 units: 257 of them are refused, 256 are accepted.
    if (id.size() > CCoExpose::kMaxIdLength) return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        // For example "é" (0xE9) passes, while "€" (0x20AC), a tab and "a=b" are refused.
        if (u < 0x20 || u == 0x7f || u > 0xff || u == u'[' || u == u']' || u == u'=' || u == u';')
            return false;
    }
    return true;
}

}  // namespace

CCoExpose::CCoExpose(CDM* manager, CLibraryModel* model, AutomationHooks hooks, QObject* parent)
    : QObject(parent), m_dm(manager), m_model(model), m_hooks(std::move(hooks)) {
    new CoExposeAdaptor(this);
}

CCoExpose::~CCoExpose() {
    // Iterates over a copy because ReleaseClient removes each entry from m_clients.
    const QSet<QString> clients = m_clients;
    for (const QString& client : clients) ReleaseClient(client);
}

bool CCoExpose::Export(QDBusConnection bus) {
    if (!bus.isConnected()) return false;
    if (!m_watcher) {
        // One watcher serves every client: it starts with no service and gains one for each new
        // caller, and it reports unregistration only.
        m_watcher = new QDBusServiceWatcher(QString(), bus,
                                            QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this,
                &CCoExpose::OnClientGone);
    }
    return bus.registerObject(QLatin1String(kPath), this, QDBusConnection::ExportAdaptors);
}

QString CCoExpose::Caller() {
    if (!calledFromDBus()) return {};
    const QString client = message().service();
    // Connections already tracked, and an empty name, take no further lock.
    if (client.isEmpty() || m_clients.contains(client)) return client;
    m_clients.insert(client);
    if (m_hooks.lockModule) m_hooks.lockModule();
    m_watcher->addWatchedService(client);
    // A client that left before the watch began is never reported: ask the bus.
    if (!connection().interface()->isServiceRegistered(client).value()) ReleaseClient(client);
    return client;
}

void CCoExpose::OnClientGone(const QString& client) {
    ReleaseClient(client);
}

void CCoExpose::ReleaseClient(const QString& client) {
    // Only a tracked client is released, so each lockModule call is matched by at most one
    // unlockModule, even when the bus reports the same client twice.
    if (!m_clients.remove(client)) return;
    if (m_watcher) m_watcher->removeWatchedService(client);
    m_safety.remove(client);
    if (m_hooks.unlockModule) m_hooks.unlockModule();
}

void CCoExpose::Refuse(const char* name, const QString& text) {
    if (calledFromDBus()) sendErrorReply(QLatin1String(name), text);
}

short CCoExpose::addDown(const QString& vti_id, const QString& vhi_id, const QString& xmldata,
                         int telech) {
    Caller();
    // Returned unchanged when there is no manager, or when AddDownload answers with a code other
    // than 0, 1 or 2.
    short result = kCodeUnset;
    if (!m_dm) return result;
    // An empty vti_id skips this check and goes on to the manager.
    if (!vti_id.isEmpty() && !IsStorableId(vti_id)) {
        Log("[addDown]Invalid vti_id");
        return kCodeOther;
    }
    switch (m_dm->AddDownload(vti_id)) {
        // Code 0: the manager has made a record, which is now filled from the XML. Any failure
        // deletes the record again. Without an itemFromXml hook the code is -1, which gives
        // kCodeOther and a deletion.
        case 0: {
            const int code =
                m_hooks.itemFromXml ? m_hooks.itemFromXml(vti_id, &vhi_id, xmldata) : -1;
            const QByteArray id = vti_id.toUtf8();
            switch (code) {
                case 0:
                    Log("[addDown]Added new ! vti_id : %s", id.constData());
                    result = 0;
                    break;
                case 1:
                    Log("[addDown]No vod_item found in xml structure");
                    result = 1;
                    break;
                case 2:
                    Log("[addDown]Parser error... xml dump : '%s'", xmldata.toUtf8().constData());
                    result = 2;
                    break;
                case 3:
                    Log("[addDown]No movie url");
                    result = 3;
                    break;
                case 4:
                    Log("[addDown]No movie title");
                    result = 4;
                    break;
                default:
                    Log("[addDown]Unknown error");
                    result = kCodeOther;
                    break;
            }
            if (result == 0) {
                if (m_model) {
                    m_model->AddOrUpdateItem(vti_id);
                    m_model->SetInitialising(vti_id);
                }
                m_dm->TestDownload(vti_id);
            } else {
                m_dm->DeleteDownload(vti_id);
            }
            break;
        }
        case 1:
            // S_FALSE with a code: a successful call for the page.
            result = kCodeEmptyId;
            break;
        case 2: {
            const QByteArray id = vti_id.toUtf8();
            // A nonzero telech downloads again: the current download is restarted with true, and
            // any other record is tested again. Zero only asks for a new licence.
            if (telech != 0) {
                Log("[addDown]Re-added - just download  ! vti_id : %s", id.constData());
                // Compared without regard to case, the same way status() does.
                if (vti_id.compare(m_dm->Current(), Qt::CaseInsensitive) == 0) {
                    m_dm->StartDownload(vti_id, true);
                } else {
                    if (m_model) m_model->SetInitialising(vti_id);
                    m_dm->TestDownload(vti_id);
                }
            } else {
                if (m_hooks.onNewLicense) m_hooks.onNewLicense(vti_id);
                Log("[addDown]Re-added - just license  ! vti_id : %s", id.constData());
            }
            if (m_model) m_model->AddOrUpdateItem(vti_id);
            break;
        }
        default:
            // Manager not ready, or the record's folder could not be stored.
            break;
    }
    return result;
}

QString CCoExpose::status(const QString& vti_id) {
    Caller();
    // A D-Bus caller gets an error reply; a call made inside the process gets an empty string.
    if (vti_id.isEmpty()) {
        Refuse(kErrorFalse, QStringLiteral("S_FALSE: no vti_id"));
        return {};
    }
    const ItemStruct* item = m_model ? m_model->Find(vti_id) : nullptr;
    if (!item) return QStringLiteral("not_found");
    // The order sets priority: a record that is being tested shows "testing" even with an error,
    // and an error (for example 3 gives "error:3") hides "downloading".
    if (item->initialising) return QStringLiteral("testing");
    if (item->error > 0) return QStringLiteral("error:%1").arg(item->error);
    if (m_dm && vti_id.compare(m_dm->Current(), Qt::CaseInsensitive) == 0)
        return QStringLiteral("downloading");
    return QStringLiteral("idle");
}

QString CCoExpose::value(const QString& name) {
    Caller();
    return Settings::Get(name);
}

void CCoExpose::put_value(const QString& name, const QString& value) {
    Caller();
    // Value data is counted as two bytes per UTF-16 unit: 524288 units (1048576 bytes) pass,
    // 524289 are refused.
    if (name.size() > kMaxValueName || value.size() * 2 > kMaxValueBytes) {
        Refuse(kErrorInvalidArg, QStringLiteral("E_INVALIDARG: value name or data too long"));
        return;
    }
    Settings::Set(name, value);
}

bool CCoExpose::getLicenseFromUrl(const QString& vti_id, const QString& url) {
    Caller();
    return m_hooks.getLicenseFromUrl && m_hooks.getLicenseFromUrl(vti_id, url);
}

void CCoExpose::showWindow(int show) {
    Caller();
    if (!m_model) return;
    if (show)
        m_model->ShowMainWindow(false, false);
    else
        m_model->HideMainWindow();
}

void CCoExpose::showAdultWindow(int show) {
    Caller();
    if (!m_model) return;
    if (show)
        m_model->ShowMainWindow(true, false);
    else
        m_model->HideMainWindow();
}

QString CCoExpose::release() {
    Caller();
    return Settings::ProgramVersion();
}

QString CCoExpose::diagnostic() {
    Caller();
    return m_hooks.diagnostic ? m_hooks.diagnostic() : QString();
}

uint CCoExpose::GetInterfaceSafetyOptions(const QString& iid, uint& enabled) {
    const QString client = Caller();
    // Set to zero first, so a refused call also leaves enabled at 0.
    enabled = 0;
    if (!IsSupportedInterface(iid)) {
        Refuse(kErrorNoInterface, QStringLiteral("E_NOINTERFACE (0x80004002): ") + iid);
        return 0;
    }
    // The word is kept per client; an in-process call uses the key "", and ReleaseClient drops a
    // client's word.
    enabled = m_safety.value(client, 0);
    return kSafeForUntrustedCaller;
}

void CCoExpose::SetInterfaceSafetyOptions(const QString& iid, uint mask, uint enabled) {
    const QString client = Caller();
    if (!IsSupportedInterface(iid)) {
        Refuse(kErrorNoInterface, QStringLiteral("E_NOINTERFACE (0x80004002): ") + iid);
        return;
    }
    // Only the safe-for-untrusted-callers bit may be named in the mask.
    if (mask & ~kSafeForUntrustedCaller) {
        Refuse(kErrorFail, QStringLiteral("E_FAIL (0x80004005): only safe for untrusted callers"));
        return;
    }
    const uint current = m_safety.value(client, 0);
    // Bits inside mask take their value from enabled, and the others keep theirs: with current 1,
    // mask 1 and enabled 0 the result is 0.
    m_safety[client] = (enabled & mask) | (current & ~mask);
}
