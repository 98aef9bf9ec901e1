/*
 * Lets a second start of the program find the running instance on the session bus and ask it to
 * show itself or quit, and lets the running instance answer. The calling side checks whether the
 * service name has an owner and sends blocking method calls. InstanceServer exports its slots and
 * the Title property at kInstancePath, then takes kInstanceService; its destructor gives both back
 * only when Register succeeded.
 */
#include "app/InstanceControl.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

const char* const kInstanceService = "KOVAL.Tavagent";
const char* const kInstancePath = "/MainWindow";
const char* const kInstanceInterface = "KOVAL.MainWindow";
const char* const kMainWindowTitle = "KOVAL Rivad Ovazezu";

namespace {

bool Call(const char* method) {
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QLatin1String(kInstanceService), QLatin1String(kInstancePath),
        QLatin1String(kInstanceInterface), QLatin1String(method));
    // Blocks for up to 10000 ms; an error reply or a time-out gives false.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(msg, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

bool FindRunningInstance() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // A null bus interface counts as no running instance.
    return bus && bus->isServiceRegistered(QLatin1String(kInstanceService)).value();
}

bool SendShowRequest() {
    return Call("ShowRequest");
}
bool SendQuitRequest() {
    return Call("QuitRequest");
}

InstanceServer::InstanceServer(IInstanceRequests& target, QObject* parent)
    : QObject(parent), m_target(target) {}

InstanceServer::~InstanceServer() {
    if (!m_registered) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QLatin1String(kInstancePath));
    bus.unregisterService(QLatin1String(kInstanceService));
}

bool InstanceServer::Register() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QLatin1String(kInstancePath), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties))
        return false;
    // The exported object is withdrawn again when the name is taken, so a failed Register leaves
    // nothing exported and m_registered false.
    if (!bus.registerService(QLatin1String(kInstanceService))) {
        bus.unregisterObject(QLatin1String(kInstancePath));
        return false;
    }
    m_registered = true;
    return true;
}

void InstanceServer::ShowRequest() {
    m_target.OnShowRequest();
}
void InstanceServer::QuitRequest() {
    m_target.OnQuitRequest();
}
