#pragma once
// A private D-Bus session daemon started with the test's environment, so that
// activation files in the test's $XDG_DATA_HOME are found and nothing leaks
// into the bus of the machine. Sets DBUS_SESSION_BUS_ADDRESS for child processes.
#include <QProcess>
#include <QString>
#include <QStringList>

#include "tests/support/Wait.h"

class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus();
    bool Start();
    void Stop();
    QString Address() const { return m_address; }

    // dbus-send on this bus; its exit code and output.
    int Send(const QStringList& args, QString* output = nullptr, int timeoutMs = 15000) const;
    bool NameHasOwner(const QString& name) const;
    // Polls until the name has (or, with owned false, has no) owner.
    bool WaitForName(const QString& name, bool owned = true, int timeoutMs = 15000) const;

private:
    QProcess m_daemon;
    QString m_address;
};
