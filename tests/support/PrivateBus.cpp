/*
 * Starts a private dbus-daemon session bus as a child process and reads the bus address it prints
 * as its first output line. It exports that address as DBUS_SESSION_BUS_ADDRESS for this process.
 * Send runs dbus-send against that address, and NameHasOwner and WaitForName query the bus
 * daemon's NameHasOwner method through it. Start must succeed before Send is used, and Stop, also
 * run by the destructor, ends the daemon.
 */
#include "tests/support/PrivateBus.h"

PrivateBus::~PrivateBus() {
    Stop();
}

bool PrivateBus::Start() {
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
    m_daemon.start();
    if (!m_daemon.waitForStarted(10000)) return false;
    // --print-address=1 writes the address to standard output. The check waits in 50 ms reads for
    // a complete line, with 10000 passed to WaitUntil as its limit.
    if (!WaitUntil(
            [&] {
                return m_daemon.canReadLine() ||
                       (m_daemon.waitForReadyRead(50) && m_daemon.canReadLine());
            },
            10000))
        return false;
    m_address = QString::fromLocal8Bit(m_daemon.readLine()).trimmed();
    // Also applies to child processes this process starts later.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLocal8Bit());
    return !m_address.isEmpty();
}

void PrivateBus::Stop() {
    // A daemon that is not running returns at once. Otherwise terminate is given 5 s before kill.
    if (m_daemon.state() == QProcess::NotRunning) return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000)) m_daemon.kill();
    m_daemon.waitForFinished(2000);
}

// Returns dbus-send's exit code, or -1 when it did not exit normally; output receives stdout and
// stderr merged. The wait allows 5 s beyond the reply timeout.
int PrivateBus::Send(const QStringList& args, QString* output, int timeoutMs) const {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("dbus-send"),
            QStringList{QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply"),
                        QStringLiteral("--reply-timeout=%1").arg(timeoutMs)} +
                args);
    p.waitForFinished(timeoutMs + 5000);
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool PrivateBus::NameHasOwner(const QString& name) const {
    QString out;
    Send({QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
          QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name},
         &out);
    // Matches the text printed by --print-reply, so any failed call reads as "not owned".
    return out.contains(QStringLiteral("boolean true"));
}

bool PrivateBus::WaitForName(const QString& name, bool owned, int timeoutMs) const {
    return WaitUntil([&] { return NameHasOwner(name) == owned; }, timeoutMs);
}
