#pragma once
// Upgrade of the DRM client (individualisation): starts the upgrade through the
// platform reader, logs its progress once per status, and waits for its end,
// cancelling it when it takes too long. Our licence layer has no client to
// upgrade, so on this platform the upgrade reports that it cannot start (-1).
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "rights/ReaderCallback.h"

// Steps an upgrade reports (IndividualizeStatus::status).
enum IndividualizeStep : uint32_t {
    kIndivBegin = 1,
    kIndivSucceeded = 2,
    kIndivFailed = 4,
    kIndivCancelled = 8,
    kIndivDownloading = 16,
    kIndivInstalling = 32,
};

// The platform reader's side of an upgrade.
class IDrmUpgradeReader {
public:
    virtual ~IDrmUpgradeReader() = default;
    virtual int32_t Open(const QString& path, IReaderCallback* callback) = 0;
    virtual int32_t Close() = 0;
    // Starts the upgrade; its progress arrives at the callback given to Open.
    virtual int32_t Individualize(uint32_t flags) = 0;
    virtual int32_t CancelIndividualization() = 0;
};

// The reader of this platform: it opens and closes, and refuses to start an
// upgrade (E_NOTIMPL), since the licence layer has no client to upgrade.
std::unique_ptr<IDrmUpgradeReader> MakePlatformUpgradeReader();

class CIndividualizer : public IReaderCallback {
public:
    static constexpr int kUpgradeWaitMs = 180000;
    static constexpr int kCancelWaitMs = 30000;

    // With the platform's reader.
    CIndividualizer();
    // With a given reader (null: none) and waits (tests).
    CIndividualizer(std::unique_ptr<IDrmUpgradeReader> reader, int upgradeWaitMs = kUpgradeWaitMs,
                    int cancelWaitMs = kCancelWaitMs);

    // 0 the upgrade ended within the time limit; -1 it could not be started;
    // otherwise the outcome after a cancellation.
    int Individualize();

    int32_t OnStatus(uint32_t status, int32_t result, const void* value) override;

    int32_t LastError() const { return m_lastError; }
    // Process-wide: -1 none yet, 0 succeeded, 1 failed, 2 cancelled.
    static int Outcome();
    // Forgets the process-wide outcome and the last logged status (tests).
    static void ResetProcessState();

private:
    void SetDone();
    bool WaitDone(int timeoutMs);

    std::unique_ptr<IDrmUpgradeReader> m_reader;
    int m_upgradeWaitMs;
    int m_cancelWaitMs;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;  // auto-reset
    std::atomic<int32_t> m_lastError{0};
};
