// The road of one order end to end: the reference service, the program and its
// command-line client, each test in a private HOME with its own bus. The default
// run has the first case; the label "e2e" runs them all:
//     ctest -L e2e --output-on-failure
#include <signal.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/media/AsfHeader.h"
#include "platform/media/FilmReader.h"
#include "platform/media/Licence.h"
#include "tests/e2e/EndToEnd.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Wait.h"

using namespace e2e;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The public key of the service's licences, from the partner file it wrote.
QByteArray LicenceKey(const QString& partnerFile) {
    for (const QByteArray& raw : ReadAll(partnerFile).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("LicenceKey=")) return QByteArray::fromBase64(line.mid(11));
    }
    return {};
}

QByteArray ReadFilm(media::FilmReader& reader) {
    QByteArray out(static_cast<qsizetype>(reader.Size()), '\0');
    int64_t at = 0;
    while (at < reader.Size()) {
        const int64_t n = reader.Read(at, out.data() + at, reader.Size() - at);
        if (n <= 0) return {};
        at += n;
    }
    return out;
}

QStringList Strings(const QJsonValue& v) {
    QStringList out;
    for (const QJsonValue& s : v.toArray()) out << s.toString().toLower();
    return out;
}

// Order of the lines "<prefix><vti>" in the log.
[[maybe_unused]] QStringList Sequence(const QStringList& log, const QString& prefix) {
    QStringList out;
    for (const QString& line : log)
        if (line.startsWith(prefix)) out << line.mid(prefix.size()).trimmed();
    return out;
}

}  // namespace

class EndToEnd : public EndToEndTest {
protected:
    // Each downloaded file of the film equals the service's (SHA-256).
    void ExpectFilesEqual(const QString& vti) {
        const QJsonObject files = Item(vti).value(QStringLiteral("files")).toObject();
        const struct {
            const char* key;
            QString path;
        } kinds[] = {
            {"film", QStringLiteral("/films/%1.wmv").arg(vti)},
            {"subtitles", QStringLiteral("/films/%1_SMI.smi").arg(vti)},
            {"poster", QStringLiteral("/posters/%1.jpg").arg(vti)},
        };
        for (const auto& k : kinds) {
            const QByteArray served = ServiceFile(k.path);
            ASSERT_FALSE(served.isEmpty()) << k.path.toStdString();
            const QString local = files.value(QLatin1String(k.key)).toString();
            EXPECT_EQ(Sha256(ReadAll(local)), Sha256(served))
                << vti.toStdString() << " " << k.key << " " << local.toStdString();
        }
    }

    // Waits (bounded) until the film's play rights are in the state expected: the
    // licence state is read again after a licence arrives. The last rights seen.
    QJsonObject WaitRights(const QString& vti, int state) {
        QJsonObject play;
        WaitUntil(
            [&] {
                play = Item(vti).value(QStringLiteral("play")).toObject();
                return play.value(QStringLiteral("state")).toInt(-1) == state;
            },
            30000);
        return play;
    }
};

// An order testing, then downloading, then complete; the files equal the service's;
// the film refused without a licence and clear with one; the rights and languages
// of the library; one download-end report.
TEST_F(EndToEnd, OneOrderToALicensedFilm) {
    const QString vti = QStringLiteral("4101");
    // Throttled so that the download is seen in progress: about four seconds.
    ASSERT_TRUE(StartService(std::max<qint64>(FilmSize(vti) / 4, 20000)));
    ASSERT_TRUE(StartAgent());

    ASSERT_EQ(Order(vti), 0);
    QStringList seen;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QString s = Status(vti);
            if (seen.isEmpty() || seen.last() != s) seen << s;
            return s == QLatin1String("idle") || s.startsWith(QLatin1String("error"));
        },
        120000))
        << seen.join(QLatin1Char(' ')).toStdString();
    // The states seen follow each other in this order; the test may pass between
    // two looks, the throttled download not.
    const QStringList road = {QStringLiteral("testing"), QStringLiteral("downloading"),
                              QStringLiteral("idle")};
    qsizetype at = 0;
    for (const QString& s : seen) {
        while (at < road.size() && road[at] != s) ++at;
        EXPECT_LT(at, road.size()) << seen.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_TRUE(seen.contains(QStringLiteral("downloading")))
        << seen.join(QLatin1Char(' ')).toStdString();
    const QStringList log = LogMessages();
    const qsizetype tested = log.indexOf(QStringLiteral("Testing download vti_id : 4101"));
    const qsizetype started = log.indexOf(QStringLiteral("Download started vti_id : 4101"));
    const qsizetype completed = log.indexOf(QStringLiteral("Download completed vti_id : 4101"));
    EXPECT_TRUE(tested >= 0 && tested < started && started < completed)
        << tested << " " << started << " " << completed;
    ASSERT_TRUE(WaitComplete(vti));
    ExpectFilesEqual(vti);

    const QString film = Item(vti)
                             .value(QStringLiteral("files"))
                             .toObject()
                             .value(QStringLiteral("film"))
                             .toString();
    {
        // The program's licence store, read the way the player reads it.
        const media::LicenceStore store(LicenceKey(PartnerFile()));
        media::FilmReader reader;
        QString why;
        EXPECT_FALSE(reader.Open(film, store, &why)) << "opened without a licence";
    }

    const QString url = Title(vti).value(QStringLiteral("licence_url")).toString();
    ASSERT_FALSE(url.isEmpty());
    const ProgramRun licence = Tavctl({QStringLiteral("licence"), vti, url});
    EXPECT_EQ(licence.code, 0) << licence.err.toStdString();

    {
        const media::LicenceStore store(LicenceKey(PartnerFile()));
        media::FilmReader reader;
        QString why;
        ASSERT_TRUE(reader.Open(film, store, &why)) << why.toStdString();
        const QByteArray clear = ReadFilm(reader);
        ASSERT_EQ(clear.size(), reader.Size());
        // The packets are the clear film's: the service's clear source carries the
        // same data packets behind its own header.
        media::AsfHeader source;
        const QString sourcePath = ServiceFolder() + QStringLiteral("/clear/%1.wmv").arg(vti);
        ASSERT_TRUE(media::ReadAsfHeader(sourcePath, source).ok());
        const QByteArray sourceBytes = ReadAll(sourcePath);
        const media::AsfHeader& h = reader.Header();
        EXPECT_EQ(Sha256(clear.mid(h.dataOffset, h.dataEnd - h.dataOffset)),
                  Sha256(sourceBytes.mid(source.dataOffset, source.dataEnd - source.dataOffset)));
        EXPECT_NE(clear, ReadAll(film)) << "nothing was decrypted";
    }

    const QJsonObject play = WaitRights(vti, 3);
    EXPECT_EQ(play.value(QStringLiteral("state")).toInt(), 3);  // unlimited
    const QJsonObject item = Item(vti);
    EXPECT_EQ(Strings(item.value(QStringLiteral("audio_languages"))),
              (QStringList{QStringLiteral("fr-fr"), QStringLiteral("en-us")}));
    EXPECT_EQ(Strings(item.value(QStringLiteral("subtitle_languages"))),
              (QStringList{QStringLiteral("fr-fr"), QStringLiteral("en-us")}));

    EXPECT_TRUE(WaitUntil(
        [&] {
            return DownloadEndReports(Title(vti).value(QStringLiteral("vhi_id")).toString()) > 0;
        },
        30000));
    QuitAgent();
    EXPECT_EQ(DownloadEndReports(Title(vti).value(QStringLiteral("vhi_id")).toString()), 1);
}

#ifdef KOVAL_E2E_FULL

// Five orders placed together complete one after another in purchase order; each
// licence then shows the rights of its title's model.
TEST_F(EndToEnd, FiveOrdersInPurchaseOrderWithTheirRights) {
    const QStringList titles = {QStringLiteral("4101"), QStringLiteral("4102"),
                                QStringLiteral("4103"), QStringLiteral("4104"),
                                QStringLiteral("4105")};
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(StartAgent());
    // The first order's test ends before the others arrive: of films tested while
    // nothing downloads, the first whose test ends starts at once (a known limit).
    ASSERT_EQ(Order(titles.first()), 0);
    ASSERT_TRUE(WaitUntil([&] { return Status(titles.first()) != QLatin1String("testing"); }));
    for (const QString& vti : titles.mid(1)) ASSERT_EQ(Order(vti), 0) << vti.toStdString();
    for (const QString& vti : titles) EXPECT_TRUE(WaitComplete(vti, 180000)) << vti.toStdString();

    const QStringList log = LogMessages();
    EXPECT_EQ(Sequence(log, QStringLiteral("Download completed vti_id : ")), titles);
    // One download at a time: each starts after the one before it completed.
    QStringList events;
    for (const QString& line : log) {
        if (line.startsWith(QLatin1String("Download started vti_id : ")))
            events << QStringLiteral("start ") + line.section(QLatin1Char(':'), 1).trimmed();
        if (line.startsWith(QLatin1String("Download completed vti_id : ")))
            events << QStringLiteral("end ") + line.section(QLatin1Char(':'), 1).trimmed();
    }
    QStringList expected;
    for (const QString& vti : titles)
        expected << QStringLiteral("start ") + vti << QStringLiteral("end ") + vti;
    QStringList collapsed;  // a download started again before it ended counts once
    for (const QString& e : events)
        if (collapsed.isEmpty() || collapsed.last() != e) collapsed << e;
    EXPECT_EQ(collapsed, expected) << events.join(QLatin1String(", ")).toStdString();

    for (const QString& vti : titles) {
        ExpectFilesEqual(vti);
        const ProgramRun licence =
            Tavctl({QStringLiteral("licence"), vti,
                    Title(vti).value(QStringLiteral("licence_url")).toString()});
        EXPECT_EQ(licence.code, 0) << vti.toStdString() << licence.err.toStdString();
    }

    const qint64 day = 24 * 3600;
    struct Case {
        QString vti;
        int state;
        int count;          // -1: not checked
        qint64 minSeconds;  // seconds left, inclusive bounds; min > max: not checked
        qint64 maxSeconds;
    } cases[] = {
        {QStringLiteral("4101"), 3, -1, 1, 0},                // unlimited
        {QStringLiteral("4102"), 2, -1, day, 2 * day},        // a two-day rental
        {QStringLiteral("4103"), 2, -1, -400 * day, 0},       // expired: its end has passed
        {QStringLiteral("4104"), 2, 3, 1, 0},                 // three plays
        {QStringLiteral("4105"), 2, -1, 30 * day, 31 * day},  // 31 days from first use
    };
    for (const Case& c : cases) {
        const QJsonObject play = WaitRights(c.vti, c.state);
        SCOPED_TRACE(c.vti.toStdString() + " " +
                     QJsonDocument(play).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(play.value(QStringLiteral("state")).toInt(), c.state);
        if (c.count >= 0) {
            EXPECT_EQ(play.value(QStringLiteral("count")).toInt(), c.count);
        }
        if (c.minSeconds <= c.maxSeconds) {
            const qint64 left =
                static_cast<qint64>(play.value(QStringLiteral("seconds_left")).toDouble());
            EXPECT_GE(left, c.minSeconds);
            EXPECT_LE(left, c.maxSeconds);
        }
    }
    for (const QString& vti : titles)
        EXPECT_EQ(DownloadEndReports(Title(vti).value(QStringLiteral("vhi_id")).toString()), 1)
            << vti.toStdString();
}

// Killed with SIGKILL mid-download and started again, the program resumes from the
// position it stored and completes byte-exact.
TEST_F(EndToEnd, KilledMidDownloadResumes) {
    const QString vti = QStringLiteral("4102");
    const qint64 size = FilmSize(vti);
    // Slow enough for the list, written at most every ten seconds, to store a
    // position before the film is whole.
    ASSERT_TRUE(StartService(std::max<qint64>(size / 60, 10000)));
    const int port = service.Port();
    ASSERT_TRUE(StartAgent());
    ASSERT_EQ(Order(vti), 0);
    ASSERT_TRUE(WaitUntil(
        [&] { return ListValue(vti, QStringLiteral("Position1")).toLongLong() > 0; }, 120000));
    KillAgent();
    // The rest at full speed.
    service.Stop();
    ASSERT_TRUE(StartService(0, port));
    const qint64 position = ListValue(vti, QStringLiteral("Position1")).toLongLong();
    ASSERT_GT(position, 0);
    ASSERT_LT(position, size);
    const QString film = QStringLiteral("/films/%1.wmv").arg(vti);
    const qsizetype before = Transfers(film).size();

    ASSERT_TRUE(StartAgent());
    ASSERT_TRUE(WaitComplete(vti));
    // After the restart the film's bytes came from the stored position on (size
    // probes ask for the first byte only).
    QStringList after = Transfers(film).mid(before);
    after.removeAll(QStringLiteral("0-0"));
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after.first(), QStringLiteral("%1-%2").arg(position).arg(size - 1))
        << after.join(QLatin1Char(' ')).toStdString();
    ExpectFilesEqual(vti);
}

// The service stopped mid-download: the download reports the error; after the
// service is back, a later start completes it.
TEST_F(EndToEnd, ServiceStoppedMidDownload) {
    const QString vti = QStringLiteral("4104");
    const qint64 size = FilmSize(vti);
    ASSERT_TRUE(StartService(std::max<qint64>(size / 8, 20000)));
    const int port = service.Port();
    ASSERT_TRUE(StartAgent());
    ASSERT_EQ(Order(vti), 0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const double progress = Item(vti).value(QStringLiteral("progress")).toDouble();
            return progress > 10.0 && progress < 100.0;
        },
        120000));
    service.Stop();
    // The download reports the failure (a refused connection carries the code 0, so
    // the status does not show it as an error: see the report of this suite).
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const QString& line : LogMessages())
                if (line.startsWith(QLatin1String("*ST#")) &&
                    line.contains(QLatin1String("CInternetException")))
                    return true;
            return false;
        },
        180000));

    ASSERT_TRUE(StartService(0, port));
    // A later start: the program retries failing downloads by itself, and a re-add
    // with download asked starts it at once.
    if (!WaitComplete(vti, 30000)) {
        ASSERT_EQ(Order(vti), 0);
        ASSERT_TRUE(WaitComplete(vti));
    }
    ExpectFilesEqual(vti);
}

// Re-adding a film with telech 0 only refreshes its licence; with 1 it downloads
// again; a finished film is reported once.
TEST_F(EndToEnd, ReAddLicenceOnlyOrDownload) {
    const QString vti = QStringLiteral("4109");
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(StartAgent());
    ASSERT_EQ(Order(vti), 0);
    ASSERT_TRUE(WaitComplete(vti));
    const QString vhi = Title(vti).value(QStringLiteral("vhi_id")).toString();
    ASSERT_TRUE(WaitUntil([&] { return DownloadEndReports(vhi) > 0; }, 30000));

    const int tests = Sequence(LogMessages(), QStringLiteral("Testing download vti_id : ")).size();
    ASSERT_EQ(Order(vti, /*licenceOnly=*/true), 0);
    EXPECT_TRUE(LogHas(QStringLiteral("[addDown]Re-added - just license  ! vti_id : 4109")));
    EXPECT_EQ(Sequence(LogMessages(), QStringLiteral("Testing download vti_id : ")).size(), tests);
    EXPECT_EQ(Status(vti), QStringLiteral("idle"));

    ASSERT_EQ(Order(vti), 0);
    EXPECT_TRUE(LogHas(QStringLiteral("[addDown]Re-added - just download  ! vti_id : 4109")));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Sequence(LogMessages(), QStringLiteral("Testing download vti_id : ")).size() >
                   tests;
        },
        30000));
    ASSERT_TRUE(WaitComplete(vti));
    ExpectFilesEqual(vti);
    QuitAgent();
    EXPECT_EQ(DownloadEndReports(vhi), 1);
}

#endif
