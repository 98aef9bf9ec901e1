#pragma once
// What worker threads report to the main thread: notice codes, their records,
// and the process-wide progress record.
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "app/base/cSimpleException.h"

// Number of the workers' message (kept for logs and tools).
constexpr int WM_WORKER_NOTIFY = 0x8014;

enum NoticeCode : int {
    kNoticeCompleted = 0,     // all files of the current download are complete
    kNoticeMessage = 1,       // cSimpleException to log
    kNoticeProgress = 2,      // data in the shared progress record
    kNoticeHeaderLoaded = 3,  // the film's header is on disk
    kNoticeStatus = 4,        // cSimpleException that ended the download
    kNoticeEvent = 5,         // test download result
    kNoticeLicence = 6,       // licence state of a film
    kNoticeValues = 7,        // header attributes of a film
    kNoticeSetSize = 8,       // a file's remote size changed
    kNoticeThreadEnded = 9,   // a worker's last act
};

// What the play and transfer rights of a film allow: a reserved word, then for
// play and for transfer the state (0 none, 1 not read, 2 limited, 3 unlimited),
// the count and the seconds left as two 32-bit halves.
struct LicenceStateRecord {
    uint32_t value[9] = {};
};

struct EventRecord {
    QString vti_id;
    int code = 0;
};
struct LicenceRecord {
    QString vti_id;
    LicenceStateRecord state;
};
struct ValuesRecord {
    QString vti_id;
    std::map<QString, QString> values;
};
struct SizeRecord {
    QString vti_id;
    int n = 0;
    int64_t size = 0;
};
// The progress of a download: its whole, and the position of one of its files.
struct ProgressSnapshot {
    QString vti_id;
    int n = 0;
    float progress = 0;
    int speed = 0;     // KiB
    int timeLeft = 0;  // seconds
    int64_t position = 0;
};

// Identifies a worker to the manager that waits for it.
using WorkerHandle = uint64_t;

// A notice's record; std::monostate stands for none (or a null record). A progress
// notice without a record reads the shared progress record; one sent synchronously
// carries its own values, so another worker writing the shared record meanwhile
// cannot replace them.
using NoticeRecord = std::variant<std::monostate, ExceptionPtr, EventRecord, LicenceRecord,
                                  ValuesRecord, SizeRecord, WorkerHandle, ProgressSnapshot>;

// The latest progress written by any download thread.
class SharedProgress {
public:
    static SharedProgress& Instance();
    std::mutex& Mutex() { return m_mutex; }
    // Only with Mutex() held.
    ProgressSnapshot& Data() { return m_data; }

private:
    std::mutex m_mutex;
    ProgressSnapshot m_data;
};

// The receiver of the notices (the download manager), called on the main thread.
class IWorkerNotifyHandler {
public:
    virtual ~IWorkerNotifyHandler() = default;
    // Asked before a notice is handled, with the handle of the worker that sent it
    // (0 when the sender gave none); false drops the notice. A receiver that tracks
    // its workers drops what a worker says about work that is no longer its own.
    virtual bool AcceptNotice(int code, WorkerHandle sender) { return true; }
    virtual void OnDownloadCompleted() = 0;
    virtual void OnThreadMessage(ExceptionPtr error) = 0;
    // Gets a copy of the progress record, taken under its lock; the lock is not held
    // meanwhile, so the download thread never waits for the list updates.
    virtual void OnProgress(const ProgressSnapshot& progress) = 0;
    virtual void OnDrmInfo() = 0;
    virtual void OnThreadStatus(ExceptionPtr error) = 0;
    virtual void OnEvent(const QString& vti_id, int code) = 0;
    virtual void OnLicenceState(const QString& vti_id, const LicenceStateRecord& state) = 0;
    virtual void SetDownloadValues(const QString& vti_id,
                                   const std::map<QString, QString>& values) = 0;
    virtual void OnSetSize(const QString& vti_id, int n, int64_t size) = 0;
    virtual void OnThreadEnded(WorkerHandle handle) = 0;
};
