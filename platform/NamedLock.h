#pragma once
// A lock known by name to every thread and process of the user: a file lock in
// $XDG_RUNTIME_DIR/KOVAL/ (else the private temporary folder). The kernel
// releases it when the holder dies.
#include <QString>
#include <functional>
#include <memory>

namespace platform {

class NamedLock {
public:
    explicit NamedLock(const QString& name);
    // A lock on the given file itself (created when missing), for locks that belong
    // to a file wherever it is rather than to the user's session.
    static std::unique_ptr<NamedLock> OnFile(const QString& path);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Takes the lock when free; false when someone else holds it.
    bool TryLock();
    // Waits up to timeoutMs (negative: without limit) for the lock; gives up as soon
    // as `abandon` (asked every few milliseconds) answers true.
    bool Lock(int timeoutMs, const std::function<bool()>& abandon = {});
    void Unlock();
    bool IsLocked() const { return m_locked; }
    // True once the lock file is open: a failed TryLock then means another holder.
    bool IsOpen() const { return m_fd >= 0; }
    // The lock file's path.
    QString Path() const { return m_path; }

private:
    NamedLock() = default;
    bool Open();
    QString m_path;
    int m_fd = -1;
    bool m_locked = false;
};

}  // namespace platform
