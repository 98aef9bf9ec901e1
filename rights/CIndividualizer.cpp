/*
 * Runs individualization through an IDrmUpgradeReader. It opens and closes the reader, starts the
 * upgrade and waits for OnStatus to report success, failure or cancellation, and asks for a cancel
 * when the upgrade wait runs out. The outcome and the last logged step are process-wide atomics
 * shared by every instance, and ResetProcessState clears them. The default platform reader answers
 * Individualize with a negative code, so Individualize on a default-built object returns -1.
 */
#include "rights/CIndividualizer.h"

#include <chrono>

#include "app/base/Log.h"

namespace {

// -1 until a final status arrives: 0 succeeded, 1 failed, 2 cancelled.
std::atomic<int> g_outcome{-1};
// The last step logged, to suppress repeats across all instances.
std::atomic<uint32_t> g_lastLogged{0};

// A negative code, so callers treat it as a failure.
constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);

class PlatformUpgradeReader : public IDrmUpgradeReader {
public:
    int32_t Open(const QString&, IReaderCallback*) override { return 0; }
    int32_t Close() override { return 0; }
    int32_t Individualize(uint32_t) override { return kNotImplemented; }
    int32_t CancelIndividualization() override { return kNotImplemented; }
};

const char* StepText(uint32_t status) {
    switch (status) {
        case kIndivBegin:
            return "Individualization process started.";
        case kIndivSucceeded:
            return "Individualization process completed succesfully.";
        case kIndivFailed:
            return "Individualization process failed.";
        case kIndivCancelled:
            return "Individualization process canceled.";
        case kIndivDownloading:
            return "Security upgrade is being downloaded.";
        case kIndivInstalling:
            return "Security upgrade is being installed.";
        default:
            // Unknown steps log an empty line.
            return "";
    }
}

}  // namespace

std::unique_ptr<IDrmUpgradeReader> MakePlatformUpgradeReader() {
    return std::make_unique<PlatformUpgradeReader>();
}

CIndividualizer::CIndividualizer() : CIndividualizer(MakePlatformUpgradeReader()) {}

CIndividualizer::CIndividualizer(std::unique_ptr<IDrmUpgradeReader> reader, int upgradeWaitMs,
                                 int cancelWaitMs)
    : m_reader(std::move(reader)), m_upgradeWaitMs(upgradeWaitMs), m_cancelWaitMs(cancelWaitMs) {}

int CIndividualizer::Outcome() {
    return g_outcome;
}

void CIndividualizer::ResetProcessState() {
    g_outcome = -1;
    g_lastLogged = 0;
}

void CIndividualizer::SetDone() {
    // Notified with the lock held: the waiter may destroy the object as soon as it
    // sees m_done, which it cannot before this unlocks.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = true;
    m_cv.notify_all();
}

// Returns whether SetDone came within the timeout. m_done is cleared afterwards, so the next wait
// needs a new SetDone.
bool CIndividualizer::WaitDone(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool done =
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
    m_done = false;
    return done;
}

int CIndividualizer::Individualize() {
    if (!m_reader) return -1;
    // Opening the reader (on no file) readies it for DRM calls.
    if (m_reader->Open(QString(), this) < 0) Log("Failed to open empty file.");
    m_reader->Close();
    if (const int32_t hr = m_reader->Individualize(0); hr < 0) {
        Log("Failed to start individualization 0x%08lX",
            static_cast<unsigned long>(static_cast<uint32_t>(hr)));
        return -1;
    }
    // Returns 0 once any final status arrives in time, even failed or cancelled; only the
    // timed-out path returns g_outcome.
    if (WaitDone(m_upgradeWaitMs)) return 0;
    Log("Failed to individualize in a reasonable amount of time. Canceling...");
    m_reader->CancelIndividualization();
    if (!WaitDone(m_cancelWaitMs))
        Log("Failed to cancel individualize in a reasonable amount of time. FATAL ERROR !");
    // Either 2 after a reported cancel, or the value left by an earlier or late report, -1 if none
    // came.
    return g_outcome;
}

int32_t CIndividualizer::OnStatus(uint32_t status, int32_t result, const void* value) {
    // Reports of any other kind are only logged.
    if (status != kReaderIndividualize) {
        Log("Status 0x%08lX - 0x%08lX", static_cast<unsigned long>(status),
            static_cast<unsigned long>(static_cast<uint32_t>(result)));
        return 0;
    }
    // A null value reads as step 0.
    const uint32_t step = value ? static_cast<const IndividualizeStatus*>(value)->status : 0;
    // A status is logged once however often the upgrade repeats it.
    if (g_lastLogged != step) {
        LogLine(QString::fromLatin1(StepText(step)));
        g_lastLogged = step;
    }
    switch (step) {
        case kIndivSucceeded:
            g_outcome = 0;
            SetDone();
            break;
        case kIndivFailed:
            g_outcome = 1;
            SetDone();
            break;
        case kIndivCancelled:
            g_outcome = 2;
            SetDone();
            break;
        default:
            break;
    }
    // Keeps the most recent negative result; a non-negative one leaves it unchanged.
    if (result < 0) m_lastError = result;
    return 0;
}
