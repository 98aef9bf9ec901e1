/*
 * Provides a lock shared between processes through flock on a file named after the lock. The
 * constructor maps the name to a file in the lock folder. Open creates that file on the first
 * TryLock, and Lock polls TryLock until it succeeds, times out or is abandoned. Unlock releases
 * the flock but keeps the descriptor until destruction. An empty path, when no folder is known,
 * makes every attempt fail.
 */
#include "platform/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "platform/Folders.h"

namespace platform {
namespace {

QString LockFolder() {
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    // The result is empty only when there is no runtime folder and TempFolder finds no usable
    // folder.
    const QString base = runtime.isEmpty() ? Folders::TempFolder() : runtime;
    return base.isEmpty() ? QString() : base + QStringLiteral("/KOVAL");
}

// Any text may name a lock; keep the file name to safe characters.
QString FileNameFor(const QString& name) {
    // ASCII letters, digits and "{}-_." are kept, and everything else becomes "%" plus four hex
    // digits of its code unit. "%" itself is escaped too, so distinct names never share a file. A
    // leading dot is escaped so the name never starts with one: "a b" gives "a%0020b.lock", and
    // ".x" gives "%002ex.lock".
    QString out;
    for (const QChar c : name) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            out += c;
        else if (QStringLiteral("{}-_.").contains(c) && !(c == QLatin1Char('.') && out.isEmpty()))
            out += c;
        else
            out += QStringLiteral("%%%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out + QStringLiteral(".lock");
}

}  // namespace

NamedLock::NamedLock(const QString& name) {
    const QString folder = LockFolder();
    if (!folder.isEmpty()) m_path = folder + QLatin1Char('/') + FileNameFor(name);
}

std::unique_ptr<NamedLock> NamedLock::OnFile(const QString& path) {
    std::unique_ptr<NamedLock> lock(new NamedLock());
    lock->m_path = path;
    return lock;
}

NamedLock::~NamedLock() {
    Unlock();
    if (m_fd >= 0) ::close(m_fd);
}

bool NamedLock::Open() {
    if (m_fd >= 0) return true;
    if (m_path.isEmpty()) return false;
    // The result of mkpath is not checked; a missing folder shows up as the open failing.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // O_CLOEXEC keeps child processes from inheriting the descriptor, and with it the lock.
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return m_fd >= 0;
}

bool NamedLock::TryLock() {
    if (m_locked) return true;
    if (!Open()) return false;
    // flock locks belong to each open of the file, so two NamedLock objects with the same name
    // exclude each other even inside one process.
    m_locked = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    return m_locked;
}

bool NamedLock::Lock(int timeoutMs, const std::function<bool()>& abandon) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!TryLock()) {
        // Without an open file, retrying cannot help, so Lock returns at once. A timeout of 0
        // makes a single attempt.
        if (m_fd < 0 || (abandon && abandon())) return false;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void NamedLock::Unlock() {
    if (!m_locked) return;
    ::flock(m_fd, LOCK_UN);
    m_locked = false;
}

}  // namespace platform
