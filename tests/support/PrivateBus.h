#pragma once
// A private D-Bus session daemon started with the test's environment, so that
// activation files in the test's $XDG_DATA_HOME are found and nothing leaks
// into the bus of the machine. Sets DBUS_SESSION_BUS_ADDRESS for child processes.
#include <QProcess>
#include <QString>
#include <QStringList>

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

// Polls a condition every 20 ms for at most timeoutMs.
template <typename F>
bool WaitUntil(F condition, int timeoutMs = 15000);

#include <QThread>
#include <chrono>
template <typename F>
bool WaitUntil(F condition, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QThread::msleep(20);
    }
    return true;
}
