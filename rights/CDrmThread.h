#pragma once
// The licence-state reader: a short-lived worker that opens a film with the
// media reader, reads what its licence allows for playing and for transfer to a
// device and, on request, the "Duration" and "Bitrate" header attributes, and
// posts them to its owner (notices 6 and 7, errors as notice 1, its end as 9).
// At most five readers work at once, process-wide.
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/base/WorkerNotice.h"
#include "app/base/WorkerThread.h"
#include "app/base/cMessageWindow.h"
#include "rights/CMediaReader.h"
#include "rights/ReaderCallback.h"

class CountingGate;

// What one action's licence allows.
struct LicenceRights {
    uint32_t state = 0;  // 0 no rights, 2 limited, 3 unlimited
    uint32_t count = 0;  // the last count of the licence; 99 for unlimited
    int64_t seconds =
        0;  // left from the moment of reading; 99999999 for unlimited; 0 without a date
};

// A header attribute as text by its type ("Duration" in whole seconds).
QString AttributeText(const media::AsfAttribute& attribute);
// Licence-state data to rights: entries in order, a later one overwriting what an
// earlier one set. `created` is the film's creation time and `now` the moment of
// reading, both in calendar seconds.
LicenceRights ConvertLicenceState(const LicenceStateBuffer& data, int64_t created, int64_t now);
// The posted record: a reserved word, then play and transfer rights, each as
// state, count and the seconds' low and high halves.
LicenceStateRecord MakeLicenceStateRecord(const LicenceRights& play, const LicenceRights& transfer);
// The rights of one action back from a record (0 play, 1 transfer).
LicenceRights RightsOf(const LicenceStateRecord& record, int action);

class CDrmThread : public WorkerThread, private IReaderCallback {
public:
    // Request flags.
    static constexpr int kReadLicence = 1;
    static constexpr int kReadHeader = 2;

    static constexpr int kGateSize = 5;
    static constexpr int kGateWaitMs = 30000;
    static constexpr int kReaderWaitMs = 10000;
    static constexpr int kStateBufferBytes = 256;
    static constexpr int kAttributeBufferBytes = 2048;
    static constexpr int kFirstUseSeconds = 2678400;  // 31 days

    CDrmThread(QString vti_id, QString filename, std::shared_ptr<NotifyTarget> owner, int flags,
               std::shared_ptr<const media::LicenceStore> store);

    // Observes readers at the gate (tests): called on the reader's thread as it
    // arrives at the gate, once it is past it (or gave up waiting), and just
    // before it leaves. An observer may block to hold a reader where it is.
    struct GateProbe {
        std::function<void(const CDrmThread&)> arriving;
        std::function<void(const CDrmThread&)> passed;
        std::function<void(const CDrmThread&)> leaving;
    };
    static void SetGateProbe(GateProbe probe);
    // Replaces kGateWaitMs (tests); 0 or less restores it.
    static void SetGateWaitMs(int ms);
    // The gate all readers share, created by the first one.
    static CountingGate& Gate();

    const QString& Id() const { return m_vtiId; }

protected:
    void Run() override;

private:
    int32_t OnStatus(uint32_t status, int32_t result, const void* value) override;
    // Opens, reads and closes; throws cSimpleException on a failing step.
    void ReadFilm(CMediaReader& reader, LicenceRights& play, LicenceRights& transfer,
                  std::map<QString, QString>& values);
    // Waits for the callback's next report, at most kReaderWaitMs.
    void WaitForSignal();
    void Post(int code, NoticeRecord record);

    const QString m_vtiId;
    const QString m_filename;
    const std::shared_ptr<NotifyTarget> m_owner;
    const int m_flags;
    const std::shared_ptr<const media::LicenceStore> m_store;

    // The signal (auto-reset) and what the callback stored.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
    uint32_t m_lastStatus = 0;
    int32_t m_lastResult = 0;
};

// Creates a reader and starts it at idle priority.
std::shared_ptr<WorkerThread> StartDrmThread(const QString& path, const QString& vti_id,
                                             std::shared_ptr<NotifyTarget> owner, int mode,
                                             std::shared_ptr<const media::LicenceStore> store);
