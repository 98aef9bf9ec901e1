// The licence-state reader against real films made by ffmpeg and the packager,
// and licences signed with a test key in a private licence store.
#include <gtest/gtest.h>
#include <sched.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "platform/media/AsfHeader.h"
#include "platform/media/Licence.h"
#include "rights/CDrmThread.h"
#include "rights/CMediaReader.h"
#include "rights/CountingGate.h"
#include "tests/rights/NoticeRecorder.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestFilm.h"
#include "tests/support/Wait.h"

namespace {

using Entry = media::LicenceStateEntry;

// Builds one licence state entry: a category and its optional counts and dates.
Entry Make(int category, QList<uint32_t> counts = {}, QList<int64_t> dates = {}) {
    Entry e;
    e.category = category;
    e.counts = std::move(counts);
    e.dates = std::move(dates);
    return e;
}

// numStates is set to match the entries; OnlyEntriesBothCountedAndHeld then makes the two
// disagree.
LicenceStateBuffer Buffer(QList<Entry> entries) {
    LicenceStateBuffer b;
    b.numStates = static_cast<uint32_t>(entries.size());
    b.entries = std::move(entries);
    return b;
}

}  // namespace

// ---- Conversions ----

TEST(LicenceConversion, EntriesBecomeRights) {
    // A fixed clock, with the film created one day earlier, makes every expected number exact.
    // Rights are state, count, seconds, with state 2 limited and 3 unlimited; seconds are measured
    // from now, so ten days ahead gives 864000, and first use with no date gives created + 2678400
    // - now = 2678400 - 86400 = 2592000.
    const int64_t now = 1'800'000'000;
    const int64_t created = now - 86400;
    struct Case {
        const char* what;
        LicenceStateBuffer data;
        LicenceRights expected;
    } cases[] = {
        {"nothing", Buffer({}), {0, 0, 0}},
        {"no right", Buffer({Make(0)}), {0, 0, 0}},
        {"unlimited", Buffer({Make(1)}), {3, 99, 99999999}},
        {"count", Buffer({Make(2, {4})}), {2, 4, 0}},
        {"count keeps its low 8 bits", Buffer({Make(2, {300})}), {2, 44, 0}},
        {"until ten days ahead", Buffer({Make(4, {}, {now + 864000})}), {2, 0, 864000}},
        {"expired", Buffer({Make(4, {}, {now - 3600})}), {2, 0, -3600}},
        {"last count and last date", Buffer({Make(8, {5, 3}, {now - 10, now + 60})}), {2, 3, 60}},
        {"first use counts 31 days from creation",
         Buffer({Make(9)}),
         {2, 0, created + 2678400 - now}},
        {"first use with a date", Buffer({Make(9, {}, {now + 100})}), {2, 0, 100}},
        {"unknown category", Buffer({Make(17)}), {0, 0, 0}},
        // A later entry overwrites only what it sets.
        {"unlimited then no right", Buffer({Make(1), Make(0)}), {0, 99, 99999999}},
        {"count then unlimited", Buffer({Make(2, {7}), Make(1)}), {3, 99, 99999999}},
    };
    // For category 8 the last count and last date win: counts {5, 3} give 3 and dates {now - 10,
    // now + 60} give 60 seconds; a count of 300 is cut to 300 - 256 = 44.
    for (const Case& c : cases) {
        const LicenceRights r = ConvertLicenceState(c.data, created, now);
        EXPECT_EQ(r.state, c.expected.state) << c.what;
        EXPECT_EQ(r.count, c.expected.count) << c.what;
        EXPECT_EQ(r.seconds, c.expected.seconds) << c.what;
    }
}

TEST(LicenceConversion, OnlyEntriesBothCountedAndHeld) {
    // The structure says one entry, the data hold two: the second is not read.
    LicenceStateBuffer b = Buffer({Make(2, {1}), Make(1)});
    // With numStates 1 only the count entry is read, so the state stays 2 instead of the 3 the
    // unlimited entry would give.
    b.numStates = 1;
    EXPECT_EQ(ConvertLicenceState(b, 0, 0).state, 2u);
    // The structure says five, the buffer held three.
    b = Buffer({Make(1), Make(1), Make(2, {6})});
    // Reading stops at the third held entry, whose count of 6 is the last one applied.
    b.numStates = 5;
    EXPECT_EQ(ConvertLicenceState(b, 0, 0).count, 6u);
}

TEST(LicenceConversion, RecordLayout) {
    // Play sits in value[1..3] as state, count and seconds, transfer's state and seconds in
    // value[5] and value[7], value[0] and value[8] are 0 and value[4] is all ones; negative
    // seconds are stored as their 32-bit two's complement and RightsOf reads them back signed.
    const LicenceRights play{2, 3, -864000};
    const LicenceRights transfer{3, 99, 99999999};
    const LicenceStateRecord rec = MakeLicenceStateRecord(play, transfer);
    EXPECT_EQ(rec.value[0], 0u);
    EXPECT_EQ(rec.value[1], 2u);
    EXPECT_EQ(rec.value[2], 3u);
    EXPECT_EQ(rec.value[3], static_cast<uint32_t>(-864000));
    EXPECT_EQ(rec.value[4], 0xFFFFFFFFu);
    EXPECT_EQ(rec.value[5], 3u);
    EXPECT_EQ(rec.value[7], 99999999u);
    EXPECT_EQ(rec.value[8], 0u);
    EXPECT_EQ(RightsOf(rec, 0).seconds, -864000);
    EXPECT_EQ(RightsOf(rec, 1).count, 99u);
}

TEST(LicenceConversion, AttributeTextByType) {
    using media::AttributeType;
    auto attr = [](const char* name, AttributeType type, uint64_t number, QString text = {}) {
        media::AsfAttribute a;
        a.name = QString::fromLatin1(name);
        a.type = type;
        a.number = number;
        a.text = std::move(text);
        return a;
    };
    // Only the attribute named Duration is converted, 54e9 / 10^7 = 5400; any other QWORD prints
    // as is, a DWORD prints signed so 0xFFFFFFFF gives -1, a WORD unsigned, a BOOL as True or
    // False, a string is cut to 255 characters, and binary or GUID values give an empty string.
    struct Case {
        media::AsfAttribute a;
        QString text;
    } cases[] = {
        // One and a half hours in 100-nanosecond units.
        {attr("Duration", AttributeType::Qword, 54'000'000'000ull), QStringLiteral("5400")},
        {attr("Size", AttributeType::Qword, 54'000'000'000ull), QStringLiteral("54000000000")},
        {attr("Bitrate", AttributeType::Dword, 1500000), QStringLiteral("1500000")},
        {attr("Bitrate", AttributeType::Dword, 0xFFFFFFFFu), QStringLiteral("-1")},
        {attr("Seekable", AttributeType::Bool, 1), QStringLiteral("True")},
        {attr("Seekable", AttributeType::Bool, 0), QStringLiteral("False")},
        {attr("Rank", AttributeType::Word, 65535), QStringLiteral("65535")},
        {attr("Title", AttributeType::String, 0, QStringLiteral("Le film")),
         QStringLiteral("Le film")},
        {attr("Long", AttributeType::String, 0, QString(300, QLatin1Char('x'))),
         QString(255, QLatin1Char('x'))},
        {attr("Blob", AttributeType::Binary, 0), QString()},
        {attr("Id", AttributeType::Guid, 0), QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(AttributeText(c.a), c.text) << c.a.name.toStdString();
}

// ---- Readers on real films ----

class LicenceReaderTest : public TestEnv {
protected:
    // Skips the whole fixture when the test film could not be made; each test gets a fresh key
    // pair and store, and the gate must have all its places free at the start, so readers left
    // over from another test would show here.
    void SetUp() override {
        TestEnv::SetUp();
        if (!SharedFilm().ok) GTEST_SKIP() << "no test film: " << SharedFilm().why.toStdString();
        ASSERT_TRUE(media::MakeLicenceKeyPair(m_private, m_public));
        NewStore();
        // Each test works on its own copy, so creation times stay its own.
        film = Path(QStringLiteral("film.wmv"));
        ASSERT_TRUE(QFile::copy(SharedFilm().film.path, film));
        ASSERT_EQ(CDrmThread::Gate().Available(), CDrmThread::kGateSize);
    }
    // Removes the probe and the shortened gate wait that the gate tests install, so they do not
    // reach later tests.
    void TearDown() override {
        CDrmThread::SetGateProbe({});
        CDrmThread::SetGateWaitMs(0);
        TestEnv::TearDown();
    }

    // An empty licence store of its own.
    void NewStore() {
        // Each call uses a new directory, licences1, licences2 and so on, so licences added before
        // stay behind in the old one.
        store = std::make_shared<media::LicenceStore>(
            m_public, Path(QStringLiteral("licences%1").arg(++m_stores)));
    }

    // Issues a licence for the shared film's key id and content key, with an action's entries only
    // when given, signs it with the private key and adds it to the store, which was built with the
    // matching public key.
    void AddLicence(QList<Entry> play, QList<Entry> transfer = {}) {
        media::LicenceDocument doc;
        doc.keyId = SharedFilm().film.keyId;
        doc.contentKey = SharedFilm().film.key;
        doc.issued = std::time(nullptr);
        if (!play.isEmpty()) doc.rights.insert(QString::fromLatin1(media::kActionPlay), play);
        if (!transfer.isEmpty())
            doc.rights.insert(QString::fromLatin1(media::kActionTransfer), transfer);
        const QByteArray signedDoc = media::SignLicence(doc, m_private);
        ASSERT_FALSE(signedDoc.isEmpty());
        QString why;
        ASSERT_TRUE(store->Add(signedDoc, &why)) << why.toStdString();
    }

    // Runs one reader to its end and gives what it posted.
    NoticeRecorder& Read(const QString& path, int flags) {
        // A fresh recorder per call drops earlier notices; the returned reference stays valid
        // until the next Read replaces it.
        recorder = std::make_unique<NoticeRecorder>();
        // The reader posts under the id T1 and finishes with a thread-ended notice, the one
        // WaitEnded(1) waits for.
        StartDrmThread(path, QStringLiteral("T1"), recorder->Target(), flags, store);
        EXPECT_TRUE(recorder->WaitEnded(1));
        return *recorder;
    }

    TestApplication app;
    std::shared_ptr<media::LicenceStore> store;
    std::unique_ptr<NoticeRecorder> recorder;
    QString film;

    // A copy of the film without protection.
    QString OpenFilmCopy() {
        // Copied once into the test's folder and reused by later calls.
        const QString path = Path(QStringLiteral("open.wmv"));
        if (!QFile::exists(path)) {
            EXPECT_TRUE(QFile::copy(SharedFilm(false).film.path, path))
                << SharedFilm(false).why.toStdString();
        }
        return path;
    }

private:
    QByteArray m_private, m_public;
    int m_stores = 0;
};

TEST_F(LicenceReaderTest, RightsOfLicencedFilms) {
    struct Case {
        const char* what;
        QList<Entry> play;
        QList<Entry> transfer;
        LicenceRights expectPlay;
        LicenceRights expectTransfer;
    };
    const int64_t now = std::time(nullptr);
    const Case cases[] = {
        {"rental ten days ahead", {Make(4, {}, {now + 864000})}, {}, {2, 0, 864000}, {0, 0, 0}},
        {"expired rental", {Make(4, {}, {now - 3600})}, {}, {2, 0, -3600}, {0, 0, 0}},
        {"expiring after first use, film created now", {Make(9)}, {}, {2, 0, 2678400}, {0, 0, 0}},
        {"unlimited", {Make(1)}, {Make(2, {3})}, {3, 99, 99999999}, {2, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A store per case: licences of one key id accumulate.
        NewStore();
        AddLicence(c.play, c.transfer);
        // The creation time is set to now just before each read, so the first-use case starts a
        // full 31 days, 2678400 seconds.
        ASSERT_TRUE(media::SetCreationTime(film, std::time(nullptr)));
        NoticeRecorder& r = Read(film, CDrmThread::kReadLicence);
        // The licence notice with the rights, then the thread-ended notice, and no message.
        EXPECT_EQ(r.Codes(), (std::vector<int>{kNoticeLicence, kNoticeThreadEnded}));
        const NoticeRecorder::Notice* n = r.Find(kNoticeLicence);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->vti_id, QStringLiteral("T1"));
        for (int action : {0, 1}) {
            const LicenceRights got = RightsOf(n->state, action);
            const LicenceRights& want = action == 0 ? c.expectPlay : c.expectTransfer;
            EXPECT_EQ(got.state, want.state) << action;
            EXPECT_EQ(got.count, want.count) << action;
            // The test's own clock and the reader's differ by the seconds between them.
            EXPECT_NEAR(static_cast<double>(got.seconds), static_cast<double>(want.seconds), 120.0)
                << action;
        }
        // value[0] stays 0 for a read that succeeds.
        EXPECT_EQ(n->state.value[0], 0u);
    }
}

TEST_F(LicenceReaderTest, FailuresLeaveRightsAtZero) {
    const QByteArray filmBytes = ReadFile(film);
    const QString truncated = Path(QStringLiteral("truncated.wmv"));
    WriteFile(truncated, filmBytes.left(100));
    const QString missing = Path(QStringLiteral("missing.wmv"));
    // A missing or truncated file posts a message before the licence notice, a film with no
    // licence in the store posts none, and every case still sends a licence notice with all values
    // 0.
    struct Case {
        const char* what;
        QString path;
        std::vector<int> codes;
        const char* error;  // in notice 1's text
    } cases[] = {
        {"no licence", film, {kNoticeLicence, kNoticeThreadEnded}, nullptr},
        {"missing file",
         missing,
         {kNoticeMessage, kNoticeLicence, kNoticeThreadEnded},
         "[CDrmThread::InitInstance:DrmThread: Open failed:Ln"},
        {"truncated film",
         truncated,
         {kNoticeMessage, kNoticeLicence, kNoticeThreadEnded},
         "[CDrmThread::InitInstance:DrmThread: Open failed:Ln"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NoticeRecorder& r = Read(c.path, CDrmThread::kReadLicence);
        EXPECT_EQ(r.Codes(), c.codes);
        if (c.error) {
            const NoticeRecorder::Notice* e = r.Find(kNoticeMessage);
            ASSERT_NE(e, nullptr);
            EXPECT_TRUE(e->text.contains(QLatin1String(c.error))) << e->text.toStdString();
        }
        const NoticeRecorder::Notice* n = r.Find(kNoticeLicence);
        ASSERT_NE(n, nullptr);
        for (uint32_t v : n->state.value) EXPECT_EQ(v, 0u);
    }
    // recorder now holds the last case, the truncated film, whose message carries the HRESULT.
    EXPECT_TRUE(recorder->Find(kNoticeMessage)->text.contains(QLatin1String("HRESULT : ")));
}

TEST_F(LicenceReaderTest, MissingFileReportsItsCause) {
    // The message starts with the HRESULT 0x80070002 as a signed decimal, 2147942402 - 4294967296
    // = -2147024894, and ends with it in hex and the system's text for it.
    NoticeRecorder& r = Read(Path(QStringLiteral("missing.wmv")), CDrmThread::kReadLicence);
    const NoticeRecorder::Notice* e = r.Find(kNoticeMessage);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->text.startsWith(
        QStringLiteral("#-2147024894: [CDrmThread::InitInstance:DrmThread: Open failed:Ln")))
        << e->text.toStdString();
    EXPECT_TRUE(
        e->text.endsWith(QStringLiteral("HRESULT : 80070002  INFO : No such file or directory")))
        << e->text.toStdString();
}

TEST_F(LicenceReaderTest, CorruptLicenceGivesNoRights) {
    AddLicence({Make(1)});
    // Overwriting bytes in the middle of the stored licence file makes the licence unusable: no
    // message is posted and play rights are 0.
    const QString file = store->FileFor(SharedFilm().film.keyId);
    ASSERT_TRUE(QFile::exists(file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(f.size() / 2);
    f.write("garbage");
    f.close();
    NoticeRecorder& r = Read(film, CDrmThread::kReadLicence);
    EXPECT_EQ(r.Codes(), (std::vector<int>{kNoticeLicence, kNoticeThreadEnded}));
    EXPECT_EQ(RightsOf(r.Find(kNoticeLicence)->state, 0).state, 0u);
}

// A film without protection needs no licence: it may be played and transferred
// without limit, as free trailers are.
TEST_F(LicenceReaderTest, UnprotectedFilmIsUnlimited) {
    // No licence is added: the open copy gets unlimited rights on its own.
    NoticeRecorder& r = Read(OpenFilmCopy(), CDrmThread::kReadLicence);
    EXPECT_EQ(r.Codes(), (std::vector<int>{kNoticeLicence, kNoticeThreadEnded}));
    for (int action : {0, 1}) {
        const LicenceRights got = RightsOf(r.Find(kNoticeLicence)->state, action);
        EXPECT_EQ(got.state, 3u);
        EXPECT_EQ(got.count, 99u);
        EXPECT_EQ(got.seconds, 99999999);
    }
}

TEST_F(LicenceReaderTest, HeaderAttributesAsText) {
    media::AsfHeader header;
    ASSERT_TRUE(media::ReadAsfHeader(film, header).ok());
    const media::AsfAttribute* duration = header.Attribute(QStringLiteral("Duration"));
    const media::AsfAttribute* bitrate = header.Attribute(QStringLiteral("Bitrate"));
    ASSERT_TRUE(duration && bitrate);
    AddLicence({Make(1)});

    // With both flags the values notice follows the licence notice and holds exactly Duration and
    // Bitrate, Duration in seconds as the header's number divided by 10^7.
    NoticeRecorder& r = Read(film, CDrmThread::kReadLicence | CDrmThread::kReadHeader);
    EXPECT_EQ(r.Codes(), (std::vector<int>{kNoticeLicence, kNoticeValues, kNoticeThreadEnded}));
    const NoticeRecorder::Notice* v = r.Find(kNoticeValues);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->vti_id, QStringLiteral("T1"));
    EXPECT_EQ(v->values.size(), 2u);
    EXPECT_EQ(v->values.at(QStringLiteral("Duration")),
              QString::number(duration->number / 10000000));
    EXPECT_EQ(v->values.at(QStringLiteral("Bitrate")), QString::number(bitrate->number));
    EXPECT_GE(v->values.at(QStringLiteral("Duration")).toInt(), 2);  // a film of three seconds

    // Header only, on a missing file: the error, an empty map, the end.
    NoticeRecorder& m = Read(Path(QStringLiteral("missing.wmv")), CDrmThread::kReadHeader);
    // Without kReadLicence no licence notice is posted.
    EXPECT_EQ(m.Codes(), (std::vector<int>{kNoticeMessage, kNoticeValues, kNoticeThreadEnded}));
    EXPECT_TRUE(m.Find(kNoticeValues)->values.empty());
}

TEST_F(LicenceReaderTest, ReaderHoldsWhatTheBufferHolds) {
    // Four count entries are stored, so the reader reports four states.
    AddLicence({Make(2, {1}), Make(2, {2}), Make(2, {3}), Make(2, {4})});
    struct Callback : IReaderCallback {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::pair<uint32_t, int32_t>> seen;
        int32_t OnStatus(uint32_t status, int32_t result, const void*) override {
            std::lock_guard<std::mutex> lock(m);
            seen.emplace_back(status, result);
            cv.notify_all();
            return 0;
        }
        bool WaitFor(size_t n) {
            std::unique_lock<std::mutex> lock(m);
            return cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= n; });
        }
    } callback;
    CMediaReader reader(store);
    LicenceStateBuffer data;
    // Before Open any property read gives kNotOpen.
    EXPECT_EQ(reader.GetDRMProperty(QStringLiteral("LicenseStateData.Play"), 256, data),
              CMediaReader::kNotOpen);
    ASSERT_EQ(reader.Open(film, &callback), 0);
    // Open and Close report through the callback from another thread, hence the lock and the wait.
    ASSERT_TRUE(callback.WaitFor(1));
    EXPECT_EQ(callback.seen[0], std::make_pair(uint32_t{kReaderOpened}, 0));
    ASSERT_EQ(reader.GetDRMProperty(QStringLiteral("LicenseStateData.Play"), 256, data), 0);
    // numStates counts every entry even when the buffer cannot hold them all; a fourth entry would
    // need 8 + 4 * 68 = 280 bytes.
    EXPECT_EQ(data.numStates, 4u);
    EXPECT_EQ(data.entries.size(), 3);  // 8 + 3 * 68 bytes fit in 256
    // The licence grants no transfer: no entries.
    ASSERT_EQ(reader.GetDRMProperty(QStringLiteral("LicenseStateData.Transfer.SDMI"), 256, data),
              0);
    EXPECT_EQ(data.numStates, 0u);
    // A property name the reader does not know gives kNoProperty, as an unknown attribute name
    // does.
    EXPECT_EQ(reader.GetDRMProperty(QStringLiteral("LicenseStateData.Print"), 256, data),
              CMediaReader::kNoProperty);
    media::AsfAttribute a;
    EXPECT_EQ(reader.GetAttributeByName(0, QStringLiteral("No such attribute"), a),
              CMediaReader::kNoProperty);
    ASSERT_EQ(reader.Close(), 0);
    ASSERT_TRUE(callback.WaitFor(2));
    EXPECT_EQ(callback.seen[1], std::make_pair(uint32_t{kReaderClosed}, 0));
}

// ---- The gate ----

namespace {

// Holds readers just past the gate until the test lets them go.
struct GateHold : std::enable_shared_from_this<GateHold> {
    // All counters are guarded by m, and every change wakes cv, which both the test's waits and
    // held readers sleep on.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    // Readers past the gate that have not yet left; maxInside is its highest value.
    int inside = 0;
    int passed = 0;
    int maxInside = 0;
    // Each permit lets one held reader return from the passed hook.
    int permits = 0;
    // Readers that arrived under a scheduling policy other than SCHED_IDLE.
    int notIdle = 0;
    QStringList held;  // ids that wait for a permit

    // Each hook keeps a shared pointer to the hold, so the hold lives while the installed probe
    // can still be called, even after the test's own pointer is gone.
    CDrmThread::GateProbe Probe() {
        CDrmThread::GateProbe p;
        p.arriving = [this, self = shared_from_this()](const CDrmThread&) {
            std::lock_guard<std::mutex> lock(m);
            ++arrived;
            // sched_getscheduler(0) reads the policy of the calling thread, here the reader
            // itself.
            if (sched_getscheduler(0) != SCHED_IDLE) ++notIdle;
            cv.notify_all();
        };
        p.passed = [this, self = shared_from_this()](const CDrmThread& t) {
            std::unique_lock<std::mutex> lock(m);
            ++passed;
            ++inside;
            maxInside = std::max(maxInside, inside);
            cv.notify_all();
            // An empty held list holds every reader; otherwise only the listed ids wait.
            if (held.isEmpty() || held.contains(t.Id())) {
                // The reader waits here, inside the gate, until a permit is available, and
                // consumes it.
                cv.wait(lock, [this] { return permits > 0; });
                --permits;
            }
        };
        p.leaving = [this, self = shared_from_this()](const CDrmThread&) {
            std::lock_guard<std::mutex> lock(m);
            --inside;
            cv.notify_all();
        };
        return p;
    }
    template <typename F>
    bool WaitFor(F condition) {
        std::unique_lock<std::mutex> lock(m);
        // The 120-second bound turns a reader that never arrives into a failed check rather than a
        // hung test.
        return cv.wait_for(lock, std::chrono::seconds(120), condition);
    }
    void Permit(int n) {
        std::lock_guard<std::mutex> lock(m);
        permits += n;
        cv.notify_all();
    }
};

// Lets every held reader go when the test ends, also after a failed check.
struct LetGo {
    std::shared_ptr<GateHold> hold;
    // 100 permits are more than any test holds, so every held reader is freed.
    ~LetGo() { hold->Permit(100); }
};

}  // namespace

TEST_F(LicenceReaderTest, SixReadersAtOnceFivePassTheGate) {
    auto holder = std::make_shared<GateHold>();
    GateHold& hold = *holder;
    // letGo is declared after holder, so it is destroyed first and frees the readers while the
    // hold still exists.
    const LetGo letGo{holder};
    CDrmThread::SetGateProbe(hold.Probe());
    NoticeRecorder r;
    for (int i = 0; i < 6; ++i)
        StartDrmThread(film, QStringLiteral("R%1").arg(i), r.Target(), CDrmThread::kReadLicence,
                       store);

    // All six arrived, five are past the gate and held there: the sixth waits.
    ASSERT_TRUE(hold.WaitFor([&] { return hold.arrived == 6 && hold.passed == 5; }));
    // Available drops to 0 with five readers inside, the full kGateSize.
    EXPECT_EQ(CDrmThread::Gate().Available(), 0);
    // One leaves; only then does the sixth get its place.
    hold.Permit(1);
    ASSERT_TRUE(hold.WaitFor([&] { return hold.passed == 6; }));
    hold.Permit(5);
    ASSERT_TRUE(r.WaitEnded(6));
    // The sixth passed only after one left, so no more than five were ever inside.
    EXPECT_EQ(hold.maxInside, 5);
    EXPECT_EQ(hold.notIdle, 0);  // readers run at idle priority
    EXPECT_EQ(CDrmThread::Gate().Available(), CDrmThread::kGateSize);
    size_t states = 0;
    // Every reader, the one that waited included, posts its licence notice.
    for (const auto& n : r.notices) states += n.code == kNoticeLicence;
    EXPECT_EQ(states, 6u);
}

TEST_F(LicenceReaderTest, OvertimeAtTheGateGoesOnWithoutIt) {
    auto holder = std::make_shared<GateHold>();
    GateHold& hold = *holder;
    const LetGo letGo{holder};
    // Only H0 to H4 are held by the probe; the late reader is not in the list.
    for (int i = 0; i < 5; ++i) hold.held << QStringLiteral("H%1").arg(i);
    CDrmThread::SetGateProbe(hold.Probe());
    NoticeRecorder r;
    for (int i = 0; i < 5; ++i)
        StartDrmThread(film, QStringLiteral("H%1").arg(i), r.Target(), CDrmThread::kReadLicence,
                       store);
    ASSERT_TRUE(hold.WaitFor([&] { return hold.passed == 5; }));

    // The gate is full; a late reader waits its (shortened) time, then goes on.
    CDrmThread::SetGateWaitMs(50);
    StartDrmThread(film, QStringLiteral("late"), r.Target(), CDrmThread::kReadLicence, store);
    // The five others are still held, so the first reader to end is the late one.
    ASSERT_TRUE(r.WaitEnded(1));
    EXPECT_TRUE(LogHas(QStringLiteral("Warning: Overtime while waiting for other licenses...")));
    const NoticeRecorder::Notice* late = r.Find(kNoticeLicence);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->vti_id, QStringLiteral("late"));

    // Its release and the five others never widen the gate beyond five.
    hold.Permit(5);
    ASSERT_TRUE(r.WaitEnded(6));
    EXPECT_EQ(CDrmThread::Gate().Available(), CDrmThread::kGateSize);
}

TEST(CountingGate, RefusesReleasesBeyondItsMaximum) {
    // A gate of two places that starts with both free: a Release before any Acquire returns false
    // and changes nothing.
    CountingGate gate(2);
    EXPECT_FALSE(gate.Release());
    EXPECT_TRUE(gate.Acquire(0));
    EXPECT_TRUE(gate.Acquire(0));
    // With no place left, Acquire waits up to its limit and returns false.
    EXPECT_FALSE(gate.Acquire(10));
    EXPECT_TRUE(gate.Release());
    EXPECT_TRUE(gate.Release());
    // A third Release would exceed the maximum, so it is refused and Available stays 2.
    EXPECT_FALSE(gate.Release());
    EXPECT_EQ(gate.Available(), 2);
}
