/*
 * Runs one licence-state read on its own worker thread. Run lowers the thread to idle scheduling
 * and passes the process-wide counting gate. It opens the film through CMediaReader, reads the
 * play and transfer licence state and/or the header attributes its flags ask for, and posts the
 * results and its own end to the owner. The reader's open and close report back asynchronously:
 * OnStatus stores the result and signals, and WaitForSignal lets ReadFilm check that stored
 * result. The free conversion helpers turn licence-state buffers into LicenceRights and pack both
 * actions into a record of 32-bit words.
 */
#include "rights/CDrmThread.h"

#include <pthread.h>
#include <sched.h>

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "app/base/ComCheck.h"
#include "app/base/Log.h"
#include "platform/SystemError.h"
#include "rights/CountingGate.h"

namespace {

// The function name that DRM_CHECK hands to cComCheck for its log lines.
constexpr const char* kFunction = "CDrmThread::InitInstance";

// Checks a step's result under the call text the log shows for it.
#define DRM_CHECK(text, call) (cComCheck(kFunction, (text), __LINE__) = (call))

std::mutex g_probeMutex;
CDrmThread::GateProbe g_probe;
// Atomic so SetGateWaitMs may run on any thread while readers start.
std::atomic<int> g_gateWaitMs{CDrmThread::kGateWaitMs};

// Returns a copy, so the probe's callbacks run without g_probeMutex held; each reader keeps the
// probe it saw at the start of Run.
CDrmThread::GateProbe Probe() {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    return g_probe;
}

void Notify(const std::function<void(const CDrmThread&)>& f, const CDrmThread& t) {
    if (f) f(t);
}

}  // namespace

// ---- Conversions ----

QString AttributeText(const media::AsfAttribute& a) {
    switch (a.type) {
        case media::AttributeType::Dword:
            // Shows the low 32 bits as signed, so 0xFFFFFFFF appears as "-1".
            return QString::asprintf("%d", static_cast<int32_t>(static_cast<uint32_t>(a.number)));
        case media::AttributeType::String:
            return a.text.left(255);
        case media::AttributeType::Bool:
            return a.number ? QStringLiteral("True") : QStringLiteral("False");
        case media::AttributeType::Qword: {
            const int64_t v = static_cast<int64_t>(a.number);
            // "Duration" is in 100-nanosecond units; the list keeps whole seconds.
            return QString::number(a.name == QLatin1String("Duration") ? v / 10000000 : v);
        }
        case media::AttributeType::Word:
            // Only the low 16 bits are shown, unsigned.
            return QString::asprintf("%d", static_cast<int>(static_cast<uint16_t>(a.number)));
        case media::AttributeType::Binary:
        case media::AttributeType::Guid:
            // Binary and GUID attributes give an empty string.
            break;
    }
    return {};
}

LicenceRights ConvertLicenceState(const LicenceStateBuffer& data, int64_t created, int64_t now) {
    LicenceRights r;
    // numStates is clamped to the entries actually held, so no missing entry is read.
    const int present =
        std::min<int>(static_cast<int>(data.numStates), static_cast<int>(data.entries.size()));
    for (int i = 0; i < present; ++i) {
        const media::LicenceStateEntry& e = data.entries[i];
        // Each entry sets only some fields, and a later entry overwrites those. An unlimited entry
        // followed by category 2 without counts or dates ends as state 2 with count 99 and seconds
        // 99999999.
        switch (e.category) {
            case 1:  // unlimited
                r.state = 3;
                r.count = 99;
                r.seconds = 99999999;
                break;
            case 9:  // expiring after first use: 31 days from the film's creation
                // With created 1,000,000 and now 1,500,000 this gives 1,000,000 + 2,678,400 -
                // 1,500,000 = 2,178,400 seconds; a date in the entry then overrides it below.
                r.seconds = created + CDrmThread::kFirstUseSeconds - now;
                [[fallthrough]];
            case 2:
            case 3:
            case 4:
            case 5:
            case 6:
            case 7:
            case 8:  // counts, dates or both
                r.state = 2;
                // Only the low 8 bits are kept, so a count of 300 reports 44.
                if (!e.counts.isEmpty()) r.count = e.counts.last() & 0xFF;
                // Negative once the last date has passed.
                if (!e.dates.isEmpty()) r.seconds = e.dates.last() - now;
                break;
            default:  // no right, or a category this program does not know
                r.state = 0;
                break;
        }
    }
    return r;
}

LicenceStateRecord MakeLicenceStateRecord(const LicenceRights& play,
                                          const LicenceRights& transfer) {
    LicenceStateRecord rec;
    // value[0] stays untouched as the reserved word; play fills value[1..4] and transfer
    // value[5..8].
    int i = 1;
    for (const LicenceRights* r : {&play, &transfer}) {
        // Negative seconds pass as two's complement halves, which RightsOf puts back together.
        const uint64_t s = static_cast<uint64_t>(r->seconds);
        rec.value[i++] = r->state;
        rec.value[i++] = r->count;
        rec.value[i++] = static_cast<uint32_t>(s & 0xFFFFFFFFu);
        rec.value[i++] = static_cast<uint32_t>(s >> 32);
    }
    return rec;
}

LicenceRights RightsOf(const LicenceStateRecord& rec, int action) {
    // Any action other than 0 reads the transfer half.
    const int i = action == 0 ? 1 : 5;
    LicenceRights r;
    r.state = rec.value[i];
    r.count = rec.value[i + 1];
    r.seconds = static_cast<int64_t>(static_cast<uint64_t>(rec.value[i + 2]) |
                                     (static_cast<uint64_t>(rec.value[i + 3]) << 32));
    return r;
}

// ---- The reader ----

CDrmThread::CDrmThread(QString vti_id, QString filename, std::shared_ptr<NotifyTarget> owner,
                       int flags, std::shared_ptr<const media::LicenceStore> store)
    : m_vtiId(std::move(vti_id)),
      m_filename(std::move(filename)),
      m_owner(std::move(owner)),
      m_flags(flags),
      m_store(std::move(store)) {}

void CDrmThread::SetGateProbe(GateProbe probe) {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    g_probe = std::move(probe);
}

void CDrmThread::SetGateWaitMs(int ms) {
    g_gateWaitMs = ms > 0 ? ms : kGateWaitMs;
}

CountingGate& CDrmThread::Gate() {
    // Created once, by the first reader, and kept for the life of the process.
    static CountingGate* gate = new CountingGate(kGateSize);
    return *gate;
}

// Stores the last report and sets the flag under the lock, then wakes the waiter after unlocking.
int32_t CDrmThread::OnStatus(uint32_t status, int32_t result, const void*) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastStatus = status;
        m_lastResult = result;
        m_signalled = true;
    }
    m_cv.notify_one();
    return 0;
}

void CDrmThread::WaitForSignal() {
    // A time-out is no failure by itself: the caller checks the result stored last.
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate keeps a signal that arrived before the wait. Clearing the flag afterwards
    // makes each wait consume one signal.
    m_cv.wait_for(lock, std::chrono::milliseconds(kReaderWaitMs), [this] { return m_signalled; });
    m_signalled = false;
}

void CDrmThread::Post(int code, NoticeRecord record) {
    if (m_owner) m_owner->Post(code, std::move(record));
}

void CDrmThread::ReadFilm(CMediaReader& reader, LicenceRights& play, LicenceRights& transfer,
                          std::map<QString, QString>& values) {
    // The call's own result is checked first, then the result the reader reports through OnStatus.
    DRM_CHECK("pReader->Open(m_filename, this, 0)", reader.Open(m_filename, this));
    WaitForSignal();
    int32_t stored;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stored = m_lastResult;
    }
    DRM_CHECK("DrmThread: Open failed", stored);

    if (m_flags & kReadLicence) {
        int64_t created = 0;
        {
            QFile file(m_filename);
            if (!file.open(QIODevice::ReadOnly)) {
                // errno is saved before any other call can change it.
                const int cause = errno;
                throw cSimpleException(platform::ResultFromErrno(cause),
                                       QString::asprintf("Could not open file : %s , Reason : %d",
                                                         m_filename.toUtf8().constData(), cause));
            }
            // Falls back to the modification time that Qt reports only when ReadCreationTime
            // fails.
            if (!media::ReadCreationTime(m_filename, created))
                created = QFileInfo(file).lastModified().toSecsSinceEpoch();
        }
        // One buffer serves both reads; each read refills it before conversion.
        LicenceStateBuffer data;
        // A failing read is no error: that action's rights stay zero.
        if (reader.GetDRMProperty(QStringLiteral("LicenseStateData.Play"), kStateBufferBytes,
                                  data) >= 0)
            play = ConvertLicenceState(data, created, std::time(nullptr));
        if (reader.GetDRMProperty(QStringLiteral("LicenseStateData.Transfer.SDMI"),
                                  kStateBufferBytes, data) >= 0)
            transfer = ConvertLicenceState(data, created, std::time(nullptr));
    }

    if (m_flags & kReadHeader) {
        for (const char* tag : {"Duration", "Bitrate"}) {
            media::AsfAttribute attribute;
            // The text is only the label the log shows for this step.
            DRM_CHECK("pHeaderInfo->GetAttributeByName(&stream, tags[i], &dtype, tmp, &bytesnr)",
                      reader.GetAttributeByName(0, QString::fromLatin1(tag), attribute));
            values[QString::fromLatin1(tag)] = AttributeText(attribute);
        }
    }

    DRM_CHECK("pReader->Close()", reader.Close());
    WaitForSignal();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stored = m_lastResult;
    }
    DRM_CHECK("DrmThread: Close failed", stored);
}

void CDrmThread::Run() {
    // Readers only fill in what the library shows: they yield to everything else.
    sched_param idle{};
    // SCHED_IDLE needs priority 0; a failing call is not checked and the reader runs at its old
    // priority.
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);

    const GateProbe probe = Probe();
    Notify(probe.arriving, *this);
    // After a timeout the reader goes on anyway, so more than kGateSize readers can then work at
    // once.
    if (!Gate().Acquire(g_gateWaitMs)) Log("Warning: Overtime while waiting for other licenses...");
    Notify(probe.passed, *this);

    LicenceRights play, transfer;
    std::map<QString, QString> values;
    {
        // The reader is scoped so it is destroyed before any notice is posted.
        CMediaReader reader(m_store);
        try {
            ReadFilm(reader, play, transfer, values);
        } catch (const cSimpleException& e) {
            // A failure is posted as a message. The licence and value notices below are still
            // posted, with whatever was filled in before the failure.
            Post(kNoticeMessage, std::make_unique<cSimpleException>(e));
        } catch (...) {
            Post(kNoticeMessage, std::make_unique<cSimpleException>(UnknownException("DrmThread")));
        }
        // The reader closes whatever is still open as it goes.
    }
    if (m_flags & kReadLicence)
        Post(kNoticeLicence, LicenceRecord{m_vtiId, MakeLicenceStateRecord(play, transfer)});
    if (m_flags & kReadHeader) Post(kNoticeValues, ValuesRecord{m_vtiId, std::move(values)});

    Notify(probe.leaving, *this);
    // Also after an overtime: the gate refuses a release beyond its maximum.
    Gate().Release();
    // Posted last, after the gate is released.
    Post(kNoticeThreadEnded, Handle());
}

// The thread is already started when its handle is returned.
std::shared_ptr<WorkerThread> StartDrmThread(const QString& path, const QString& vti_id,
                                             std::shared_ptr<NotifyTarget> owner, int mode,
                                             std::shared_ptr<const media::LicenceStore> store) {
    auto reader =
        std::make_shared<CDrmThread>(vti_id, path, std::move(owner), mode, std::move(store));
    reader->Start();
    return reader;
}
