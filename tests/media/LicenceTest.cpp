/*
 * Exercises the licence layer: signing and parsing licence documents, the rule that decides
 * whether a right is usable, the on-disk LicenceStore with its consumption counts, creation times
 * on film files, the DRM version texts, and fetching licences over HTTP from a loopback
 * FaultServer. For each test, the LicenceTest fixture makes two key pairs, one to sign with and
 * one whose public key must fail to verify, and routes the media log into a mutex-guarded list
 * that tests read back. Document builds an unsigned licence, and Sign turns it into the signed
 * envelope that ParseLicence, LicenceStore::Add and the served routes all consume. AcquireTest
 * adds the server and a host filter that admits only 127.0.0.1.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>
#include <functional>

#include "platform/Http.h"
#include "platform/media/Licence.h"
#include "tests/support/FaultServer.h"

using media::LicenceDocument;
using media::LicenceStateEntry;
using media::LicenceStore;

namespace {

// Default key id for Document; store lookups and FileFor calls in these tests are keyed by it.
const QString kKeyId = QStringLiteral("4b4f56414c2d46494c4d2d3030303031");
// Content key carried by every built document; PlayKey results are compared against it to show the
// key survives signing, storage and reading back.
const QByteArray kContentKey = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
// Right names as strings, used both as keys of LicenceDocument::rights and as the action argument
// of StateData and Consume.
const QString kPlay = QLatin1String(media::kActionPlay);
const QString kTransfer = QLatin1String(media::kActionTransfer);

// Wall-clock seconds; issue dates and date limits are set relative to it, so results do not depend
// on when the suite runs.
int64_t Now() {
    return QDateTime::currentSecsSinceEpoch();
}

// Play rights are always assigned, even as an empty list, but Transfer is added only when entries
// are given, so a document built without them has no Transfer key at all.
LicenceDocument Document(const QList<LicenceStateEntry>& play,
                         const QList<LicenceStateEntry>& transfer = {},
                         const QString& keyId = kKeyId) {
    LicenceDocument d;
    d.keyId = keyId;
    d.contentKey = kContentKey;
    // The issue date is the current second, which the round-trip test compares exactly after
    // parsing.
    d.issued = Now();
    d.rights[kPlay] = play;
    if (!transfer.isEmpty()) d.rights[kTransfer] = transfer;
    return d;
}

// Base64 text for the hand-built JSON envelopes and payload fields below.
QString Base64(const QByteArray& b) {
    return QString::fromLatin1(b.toBase64());
}

class LicenceTest : public ::testing::Test {
protected:
    // Both key pairs are made fresh for each test; a failure aborts the test, since every signing
    // and verification step depends on them.
    void SetUp() override {
        ASSERT_TRUE(media::MakeLicenceKeyPair(m_seed, m_public));
        ASSERT_TRUE(media::MakeLicenceKeyPair(m_otherSeed, m_otherPublic));
        m_logged.clear();
        // Each log line is appended under m_logMutex, which Logged also takes, so a test can read
        // lines written during store calls.
        media::SetMediaLogSink([this](const QString& line) {
            QMutexLocker lock(&m_logMutex);
            m_logged << line;
        });
    }
    // Clears the sink before the fixture goes away, so the lambda's captured this is no longer
    // called.
    void TearDown() override { media::SetMediaLogSink(nullptr); }

    // Signs with the first seed, so only m_public verifies the result and m_otherPublic must
    // refuse it.
    QByteArray Sign(const LicenceDocument& d) { return media::SignLicence(d, m_seed); }
    // Returns a copy taken under the lock rather than a reference to the shared list.
    QStringList Logged() {
        QMutexLocker lock(&m_logMutex);
        return m_logged;
    }

    QTemporaryDir m_dir;
    QByteArray m_seed, m_public, m_otherSeed, m_otherPublic;
    QMutex m_logMutex;
    QStringList m_logged;
};

}  // namespace

// Round trip: every field, including several counts and dates and a separate Transfer list, must
// come back unchanged from the signed form.
TEST_F(LicenceTest, SignedDocumentReadsBack) {
    // Play gets a category 1 entry with no limits and a category 7 entry with counts 3 and 5 and
    // two future dates; Transfer gets one category 2 entry with count 4.
    const LicenceDocument d =
        Document({{1, {}, {}}, {7, {3, 5}, {Now() + 100, Now() + 200}}}, {{2, {4}, {}}});
    const QByteArray signedDoc = Sign(d);
    ASSERT_FALSE(signedDoc.isEmpty());
    LicenceDocument back;
    QString why;
    // why receives the refusal reason and is printed if the assertion fails.
    ASSERT_TRUE(media::ParseLicence(signedDoc, m_public, back, &why)) << qPrintable(why);
    EXPECT_EQ(back.keyId, d.keyId);
    EXPECT_EQ(back.contentKey, d.contentKey);
    EXPECT_EQ(back.issued, d.issued);
    ASSERT_EQ(back.rights.value(kPlay).size(), 2);
    EXPECT_EQ(back.rights.value(kPlay)[1].category, 7);
    EXPECT_EQ(back.rights.value(kPlay)[1].counts, (QList<uint32_t>{3, 5}));
    EXPECT_EQ(back.rights.value(kPlay)[1].dates, d.rights.value(kPlay)[1].dates);
    EXPECT_EQ(back.rights.value(kTransfer)[0].counts, QList<uint32_t>{4});

    // Another key does not verify it.
    EXPECT_FALSE(media::ParseLicence(signedDoc, m_otherPublic, back, &why));
    // The reason names the signature, which tells a verification failure apart from a content
    // error.
    EXPECT_TRUE(why.contains(QLatin1String("signature"))) << qPrintable(why);
}

// Two groups of input: envelopes broken at the outer layer, and payloads that are validly signed
// but invalid inside. Both must be refused with a reason, and outer failures must leave the output
// document untouched.
TEST_F(LicenceTest, BadDocumentsAreRefused) {
    const QByteArray good = Sign(Document({{1, {}, {}}}));
    // Unpacks a genuine envelope into its raw payload and signature bytes, so the cases can
    // reassemble them with one change each.
    const QJsonObject envelope = QJsonDocument::fromJson(good).object();
    const QByteArray payload =
        QByteArray::fromBase64(envelope.value(QStringLiteral("licence")).toString().toLatin1());
    const QByteArray sig =
        QByteArray::fromBase64(envelope.value(QStringLiteral("signature")).toString().toLatin1());
    // Rebuilds a compact envelope from raw payload and signature bytes, re-encoding both as
    // base64.
    auto withPayload = [&](const QByteArray& p, const QByteArray& s) {
        return QJsonDocument(QJsonObject{{QStringLiteral("licence"), Base64(p)},
                                         {QStringLiteral("signature"), Base64(s)}})
            .toJson(QJsonDocument::Compact);
    };
    // Flips the lowest bit of the middle payload byte, so the unchanged signature no longer
    // matches the payload.
    QByteArray flipped = payload;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
    // Well-signed documents whose contents are wrong.
    auto signedPayload = [](const QJsonObject& o) {
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    // The decoded payload as a JSON object; edited copies it, applies one change and serialises it
    // again so that it can be signed afresh.
    const QJsonObject base = QJsonDocument::fromJson(payload).object();
    auto edited = [&](const std::function<void(QJsonObject&)>& f) {
        QJsonObject o = base;
        f(o);
        return signedPayload(o);
    };

    struct Case {
        const char* what;
        QByteArray document;
    };
    // "huge" puts kMaxLicenceBytes + 1 spaces in front of a good envelope, so the input exceeds
    // the size limit even though valid JSON follows; "short signature" keeps only the first 63
    // signature bytes.
    QList<Case> cases = {
        {"empty", QByteArray()},
        {"not JSON", QByteArray("licence please")},
        {"JSON array", QByteArray("[1,2]")},
        {"no signature",
         QJsonDocument(QJsonObject{{QStringLiteral("licence"), Base64(payload)}}).toJson()},
        {"signature not base64",
         withPayload(payload, sig).replace("\"signature\":\"", "\"signature\":\"!!")},
        {"tampered payload", withPayload(flipped, sig)},
        {"short signature", withPayload(payload, sig.left(63))},
        {"huge", QByteArray(media::kMaxLicenceBytes + 1, ' ') + good},
    };
    struct Inner {
        const char* what;
        std::function<void(QJsonObject&)> edit;
    };
    // Each edit breaks one field rule while the rest of the payload stays as signed: a missing or
    // spaced key id, a 15-byte content key, version 2, a text issue date, category 10, five
    // entries for one right, a negative count, five dates, and a non-integral date.
    const Inner inner[] = {
        {"no key id", [](QJsonObject& o) { o.remove(QStringLiteral("keyId")); }},
        {"key id with a space",
         [](QJsonObject& o) { o[QStringLiteral("keyId")] = QStringLiteral("a b"); }},
        {"short content key",
         [](QJsonObject& o) { o[QStringLiteral("contentKey")] = Base64(QByteArray(15, 'k')); }},
        {"version 2", [](QJsonObject& o) { o[QStringLiteral("version")] = 2; }},
        {"issued not a number",
         [](QJsonObject& o) { o[QStringLiteral("issued")] = QStringLiteral("today"); }},
        {"category 10",
         [](QJsonObject& o) {
             // Replaces all rights with a single Play entry of category 10.
             o[QStringLiteral("rights")] =
                 QJsonObject{{QStringLiteral("Play"),
                              QJsonArray{QJsonObject{{QStringLiteral("category"), 10}}}}};
         }},
        {"five entries",
         [](QJsonObject& o) {
             QJsonArray a;
             // Five identical category 1 entries under Play, refused by count alone.
             for (int i = 0; i < 5; ++i) a.append(QJsonObject{{QStringLiteral("category"), 1}});
             o[QStringLiteral("rights")] = QJsonObject{{QStringLiteral("Play"), a}};
         }},
        {"negative count",
         [](QJsonObject& o) {
             o[QStringLiteral("rights")] =
                 QJsonObject{{QStringLiteral("Play"),
                              QJsonArray{QJsonObject{{QStringLiteral("category"), 2},
                                                     {QStringLiteral("counts"), QJsonArray{-1}}}}}};
         }},
        {"five dates",
         [](QJsonObject& o) {
             o[QStringLiteral("rights")] = QJsonObject{
                 {QStringLiteral("Play"),
                  QJsonArray{QJsonObject{{QStringLiteral("category"), 4},
                                         {QStringLiteral("dates"), QJsonArray{1, 2, 3, 4, 5}}}}}};
         }},
        {"fractional date",
         [](QJsonObject& o) {
             o[QStringLiteral("rights")] =
                 QJsonObject{{QStringLiteral("Play"),
                              QJsonArray{QJsonObject{{QStringLiteral("category"), 4},
                                                     {QStringLiteral("dates"), QJsonArray{1.5}}}}}};
         }},
    };
    // An empty out.keyId after each refusal shows that a failed parse writes nothing into the
    // output document.
    for (const Case& c : cases) {
        LicenceDocument out;
        QString why;
        EXPECT_FALSE(media::ParseLicence(c.document, m_public, out, &why)) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
        EXPECT_TRUE(out.keyId.isEmpty()) << c.what;
    }
    // Well signed, but malformed inside.
    for (const Inner& c : inner) {
        // SignLicencePayload signs the edited bytes as they are, so the signature is valid and
        // only the content checks can refuse them.
        const QByteArray p = edited(c.edit);
        const QByteArray doc = media::SignLicencePayload(p, m_seed);
        LicenceDocument out;
        QString why;
        EXPECT_FALSE(media::ParseLicence(doc, m_public, out, &why)) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
        // The reason must not mention the signature, which shows the refusal came from the content
        // checks.
        EXPECT_FALSE(why.contains(QLatin1String("signature"))) << c.what << qPrintable(why);
    }
}

// Table test for RightUsable. Each row gives an entry, the uses already consumed and the film's
// creation time (-1 when unknown), and the expected verdict at a fixed now with the issue date one
// day earlier.
TEST(LicenceRuleTest, UsableRights) {
    // A fixed instant keeps the day arithmetic in the rows exact.
    const int64_t now = 1'800'000'000;
    const int64_t day = 86400;
    struct Case {
        const char* what;
        LicenceStateEntry entry;
        uint32_t consumed;
        int64_t filmCreated;
        bool usable;
    };
    // The rows fix the meaning of each category: 0 grants nothing, 1 is unlimited, 2 is counted (3
    // allowed with 2 consumed is usable, with 3 consumed it is not), 3 is a start date, 4 an end
    // date, 5 a window, 7 a count with an end date, and 12 is refused. For 9, a film created 30
    // days before now is usable and one created 31 days before is not; with no creation time, the
    // issue date one day ago counts; an explicit date makes a 40-day-old film usable.
    const Case cases[] = {
        {"no right", {0, {}, {}}, 0, -1, false},
        {"unlimited", {1, {}, {}}, 0, -1, true},
        {"count left", {2, {3}, {}}, 2, -1, true},
        {"count used up", {2, {3}, {}}, 3, -1, false},
        {"count without counts", {2, {}, {}}, 0, -1, false},
        {"from, begun", {3, {}, {now - 1}}, 0, -1, true},
        {"from, not yet", {3, {}, {now + 1}}, 0, -1, false},
        {"until, running", {4, {}, {now + 10 * day}}, 0, -1, true},
        {"until, expired", {4, {}, {now - 1}}, 0, -1, false},
        {"until without dates", {4, {}, {}}, 0, -1, false},
        {"from-until inside", {5, {}, {now - day, now + day}}, 0, -1, true},
        {"from-until after", {5, {}, {now - 2 * day, now - day}}, 0, -1, false},
        {"count-until, both fine", {7, {2}, {now + day}}, 1, -1, true},
        {"count-until, count gone", {7, {2}, {now + day}}, 2, -1, false},
        {"count-until, expired", {7, {2}, {now - day}}, 0, -1, false},
        {"first use, film new", {9, {}, {}}, 0, now - 30 * day, true},
        {"first use, film too old", {9, {}, {}}, 0, now - 31 * day, false},
        {"first use, date replaces", {9, {}, {now + day}}, 0, now - 40 * day, true},
        {"first use, film unknown, issued now", {9, {}, {}}, 0, -1, true},
        {"unknown category", {12, {}, {}}, 0, -1, false},
    };
    // Arguments in order: entry, consumed count, now, film creation time, and issue date.
    for (const Case& c : cases)
        EXPECT_EQ(media::RightUsable(c.entry, c.consumed, now, c.filmCreated, now - day), c.usable)
            << c.what;
}

// Takes one key id through the store: absent, added, file permissions, key retrieval, counted
// consumption persisted across store instances, re-adding the same licence, and a second licence
// appended.
TEST_F(LicenceTest, StoreKeepsLicencesPrivatelyAndCountsConsumption) {
    LicenceStore store(m_public, m_dir.filePath(QStringLiteral("licences")));
    QString why;
    EXPECT_FALSE(store.HasLicence(kKeyId));
    media::LicenceStateData state;
    EXPECT_FALSE(store.StateData(kKeyId, kPlay, state));

    // Play allows two uses (category 2, count 2) and Transfer allows one.
    const QByteArray first = Sign(Document({{2, {2}, {}}}, {{2, {1}, {}}}));
    ASSERT_TRUE(store.Add(first, &why)) << qPrintable(why);
    EXPECT_TRUE(store.HasLicence(kKeyId));
    // The folder must be owner-only (0700) and the licence file owner read-write (0600); only the
    // permission bits are compared.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(store.Folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(store.FileFor(kKeyId)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    QByteArray key;
    ASSERT_TRUE(store.PlayKey(kKeyId, key, &why)) << qPrintable(why);
    EXPECT_EQ(key, kContentKey);

    // Two plays, then none; the state data show what is left; it is persisted.
    EXPECT_TRUE(store.Consume(kKeyId, kPlay));
    // A fresh LicenceStore on the same folder sees the count drop from 2 to 1, so consumption is
    // written to disk rather than kept only in memory.
    ASSERT_TRUE(LicenceStore(m_public, store.Folder()).StateData(kKeyId, kPlay, state));
    ASSERT_EQ(state.entries.size(), 1);
    EXPECT_EQ(state.entries[0].category, 2);
    EXPECT_EQ(state.entries[0].counts, QList<uint32_t>{1});
    EXPECT_TRUE(store.Consume(kKeyId, kPlay));
    // The third play fails because the count of 2 is used up; PlayKey then refuses and leaves key
    // empty.
    EXPECT_FALSE(store.Consume(kKeyId, kPlay));
    ASSERT_TRUE(store.StateData(kKeyId, kPlay, state));
    EXPECT_EQ(state.entries[0].counts, QList<uint32_t>{0});
    EXPECT_FALSE(store.PlayKey(kKeyId, key, &why));
    EXPECT_TRUE(key.isEmpty());
    // Transfers are counted on their own.
    ASSERT_TRUE(store.StateData(kKeyId, kTransfer, state));
    EXPECT_EQ(state.entries[0].counts, QList<uint32_t>{1});
    EXPECT_TRUE(store.Consume(kKeyId, kTransfer));
    EXPECT_FALSE(store.Consume(kKeyId, kTransfer));

    // The same licence again restores nothing.
    ASSERT_TRUE(store.Add(first, &why));
    EXPECT_FALSE(store.PlayKey(kKeyId, key, &why));

    // A second licence for the key id is kept beside the first, in order received.
    const int64_t until = Now() + 10 * 86400;
    // A category 4 licence valid for ten more days is appended after the exhausted one, and
    // PlayKey succeeds again through it.
    ASSERT_TRUE(store.Add(Sign(Document({{4, {}, {until}}})), &why)) << qPrintable(why);
    ASSERT_TRUE(store.StateData(kKeyId, kPlay, state));
    ASSERT_EQ(state.entries.size(), 2);
    EXPECT_EQ(state.entries[0].category, 2);
    EXPECT_EQ(state.entries[1].category, 4);
    EXPECT_EQ(state.entries[1].dates, QList<int64_t>{until});
    EXPECT_TRUE(store.PlayKey(kKeyId, key, &why));
    // A date-limited right consumes nothing.
    EXPECT_TRUE(store.Consume(kKeyId, kPlay));
    EXPECT_TRUE(store.PlayKey(kKeyId, key, &why));
}

// Writes four kinds of damage into the stored file. Each must make the store treat the key id as
// unlicensed and log the reason.
TEST_F(LicenceTest, TamperedStoreFileIsIgnoredAndLogged) {
    LicenceStore store(m_public, m_dir.filePath(QStringLiteral("licences")));
    ASSERT_TRUE(store.Add(Sign(Document({{2, {1}, {}}}))));
    const QString path = store.FileFor(kKeyId);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Pristine top-level JSON of the stored file; the cases show it holds a keyId and a licences
    // array whose items carry the signed envelope as a string and a consumed object.
    QJsonObject top = QJsonDocument::fromJson(f.readAll()).object();
    f.close();

    struct Case {
        const char* what;
        std::function<QByteArray(QJsonObject)> make;
        const char* logged;
    };
    // Each case maps the pristine file to damaged bytes and names the text the last log line must
    // contain.
    const Case cases[] = {
        {"rights raised in the document",
         [](QJsonObject t) {
             QJsonArray list = t[QStringLiteral("licences")].toArray();
             QJsonObject l = list[0].toObject();
             QJsonObject env =
                 QJsonDocument::fromJson(l[QStringLiteral("document")].toString().toUtf8())
                     .object();
             QByteArray p =
                 QByteArray::fromBase64(env[QStringLiteral("licence")].toString().toLatin1());
             // Raises the stored right from category 2 to 1 inside the payload without re-signing,
             // so the stored signature no longer matches.
             p.replace("\"category\":2", "\"category\":1");
             env[QStringLiteral("licence")] = Base64(p);
             l[QStringLiteral("document")] =
                 QString::fromUtf8(QJsonDocument(env).toJson(QJsonDocument::Compact));
             list[0] = l;
             t[QStringLiteral("licences")] = list;
             return QJsonDocument(t).toJson();
         },
         "signature"},
        {"consumption made negative",
         [](QJsonObject t) {
             QJsonArray list = t[QStringLiteral("licences")].toArray();
             QJsonObject l = list[0].toObject();
             // Sets the recorded Play consumption to -5, which must be refused with a consumption
             // message.
             l[QStringLiteral("consumed")] = QJsonObject{{QStringLiteral("Play"), QJsonArray{-5}}};
             list[0] = l;
             t[QStringLiteral("licences")] = list;
             return QJsonDocument(t).toJson();
         },
         "consumption"},
        {"not JSON", [](QJsonObject) { return QByteArray("{{{{"); }, "not a licence file"},
        {"another key id's file",
         [](QJsonObject t) {
             // A file whose keyId names another key is refused as not a licence file, even though
             // its licences are intact.
             t[QStringLiteral("keyId")] = QStringLiteral("other");
             return QJsonDocument(t).toJson();
         },
         "not a licence file"},
    };
    // Every iteration rewrites the file from the pristine top, so the damage from one case never
    // carries into the next.
    for (const Case& c : cases) {
        m_logged.clear();
        QFile w(path);
        ASSERT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
        w.write(c.make(top));
        w.close();
        QByteArray key;
        // The store was made before the damage, so these refusals show it reads the file on each
        // call rather than trusting what Add saw.
        EXPECT_FALSE(store.PlayKey(kKeyId, key)) << c.what;
        EXPECT_FALSE(store.HasLicence(kKeyId)) << c.what;
        const QStringList logged = Logged();
        ASSERT_FALSE(logged.isEmpty()) << c.what;
        EXPECT_TRUE(logged.last().contains(QLatin1String(c.logged)))
            << c.what << qPrintable(logged.last());
    }
}

// Checks the creation-time helpers in both storage modes, with XDG_DATA_HOME pointed into a
// temporary folder and restored at the end.
TEST(CreationTimeTest, ReadAndSet) {
    QTemporaryDir dir;
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    // Keeps anything the helpers write under the data folder inside the temporary directory.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    const QString film = dir.filePath(QStringLiteral("film.wmv"));
    QFile f(film);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.flush();
    // The modification time of 1'500'000'000 is what ReadCreationTime reports while no creation
    // time has been set.
    ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(1'500'000'000),
                              QFileDevice::FileModificationTime));
    f.close();

    int64_t seconds = 0;
    EXPECT_FALSE(media::ReadCreationTime(dir.filePath(QStringLiteral("absent.wmv")), seconds));
    ASSERT_TRUE(media::ReadCreationTime(film, seconds));
    EXPECT_EQ(seconds, 1'500'000'000);  // nothing set: the modification time

    // Runs once with the attribute mode on and once with it off. Each pass sets a different value,
    // so a stale read would show, and neither may change the modification time.
    for (bool attribute : {true, false}) {
        media::UseCreationTimeAttribute(attribute);
        const int64_t value = attribute ? 1'700'000'000 : 1'600'000'000;
        ASSERT_TRUE(media::SetCreationTime(film, value)) << attribute;
        ASSERT_TRUE(media::ReadCreationTime(film, seconds));
        EXPECT_EQ(seconds, value) << attribute;
        EXPECT_EQ(QFileInfo(film).lastModified().toSecsSinceEpoch(), 1'500'000'000);
    }
    // Leaves the attribute mode on; setting a time on a missing file must fail.
    media::UseCreationTimeAttribute(true);
    EXPECT_FALSE(media::SetCreationTime(dir.filePath(QStringLiteral("absent.wmv")), 1));
    // qgetenv returns a null array for an unset variable, so the variable is unset again rather
    // than set to empty.
    if (xdg.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", xdg);
}

// Only the shape of the version texts is checked: four dot-separated parts each.
TEST(DrmTextsTest, NameTheLayer) {
    EXPECT_EQ(media::DrmVersion().count(QLatin1Char('.')), 3);
    EXPECT_EQ(media::DrmSecurityVersion().count(QLatin1Char('.')), 3);
    EXPECT_TRUE(media::DrmSystemInfo().contains(QLatin1String("OpenSSL")));
}

// Acquisition from a loopback server.
class AcquireTest : public LicenceTest {
protected:
    // Loopback server whose routes each test registers; its recorded requests show which hosts
    // were actually contacted.
    FaultServer m_server;
    std::function<bool(const platform::HttpUrl&)> m_loopbackOnly = [](const platform::HttpUrl& u) {
        return u.host == QLatin1String("127.0.0.1");
    };
    // Registers a route that answers path with body and the route's default status.
    void Serve(const std::string& path, const QByteArray& body) {
        FaultServer::Route r;
        r.body = body.toStdString();
        m_server.Serve(path, r);
    }
    QString Url(const std::string& path) { return QString::fromStdString(m_server.Url(path)); }
};

// Each refused source must leave the store folder without files; a same-host redirect to a good
// licence must then succeed.
TEST_F(AcquireTest, StoresOnlyAVerifiedLicenceForTheFilm) {
    LicenceStore store(m_public, m_dir.filePath(QStringLiteral("licences")));
    Serve("/good", Sign(Document({{1, {}, {}}})));
    Serve("/other-key", media::SignLicence(Document({{1, {}, {}}}), m_otherSeed));
    Serve("/other-id", Sign(Document({{1, {}, {}}}, {}, QStringLiteral("someone-else"))));
    Serve("/malformed", "{\"licence\": ");
    FaultServer::Route huge;
    // A 10 MiB body, refused with a reason that mentions bytes.
    huge.size = 10 << 20;
    m_server.Serve("/huge", huge);
    FaultServer::Route missing;
    missing.status = 404;
    m_server.Serve("/missing", missing);
    FaultServer::Route away;
    away.status = 302;
    // Redirects to the same server named as localhost, which the filter rejects.
    away.location = m_server.Url("localhost", "/good");
    m_server.Serve("/away", away);
    FaultServer::Route here;
    here.status = 302;
    here.location = m_server.Url("/good");
    m_server.Serve("/here", here);

    struct Case {
        const char* what;
        QString url;
        const char* why;
    };
    const Case refused[] = {
        {"signed by another key", Url("/other-key"), "signature"},
        {"for another key id", Url("/other-id"), "key id"},
        {"malformed JSON", Url("/malformed"), "JSON"},
        {"huge answer", Url("/huge"), "bytes"},
        {"not found", Url("/missing"), "404"},
        {"foreign host", QString::fromStdString(m_server.Url("localhost", "/good")), "not allowed"},
        {"redirect to a foreign host", Url("/away"), "not allowed"},
        {"not HTTP", QStringLiteral("file:///etc/passwd"), "not a licence address"},
    };
    for (const Case& c : refused) {
        QString why;
        EXPECT_FALSE(store.AcquireFromUrl(c.url, m_loopbackOnly, kKeyId, &why)) << c.what;
        EXPECT_TRUE(why.contains(QLatin1String(c.why))) << c.what << ": " << qPrintable(why);
        // Passes when the folder is absent or holds no files.
        EXPECT_FALSE(QDir(store.Folder()).exists() &&
                     !QDir(store.Folder()).entryList(QDir::Files).isEmpty())
            << c.what;
    }
    // The foreign host was never asked.
    for (const FaultServer::Request& r : m_server.Requests())
        EXPECT_NE(r.Header("host").rfind("localhost", 0), 0u) << r.target;

    QString why;
    ASSERT_TRUE(store.AcquireFromUrl(Url("/here"), m_loopbackOnly, kKeyId, &why))
        << qPrintable(why);
    QByteArray key;
    EXPECT_TRUE(store.PlayKey(kKeyId, key));
    EXPECT_EQ(key, kContentKey);
}

// The body stalls for 20 s after 10 bytes; with a 1 s stall timeout, the fetch gives up and stores
// nothing.
TEST_F(AcquireTest, StalledAnswerTimesOut) {
    FaultServer::Route stall;
    stall.body = Sign(Document({{1, {}, {}}})).toStdString();
    stall.fault = FaultServer::Fault::Stall;
    stall.faultAt = 10;
    stall.stallMs = 20000;
    m_server.Serve("/stall", stall);
    LicenceStore store(m_public, m_dir.filePath(QStringLiteral("licences")));
    platform::HttpOptions quick;
    quick.stallTimeout = std::chrono::seconds(1);
    store.SetHttpOptions(quick);
    QString why;
    EXPECT_FALSE(store.AcquireFromUrl(Url("/stall"), m_loopbackOnly, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(store.HasLicence(kKeyId));
}
