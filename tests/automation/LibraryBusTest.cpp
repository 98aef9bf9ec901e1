// /Library: the films as JSON, and their changes followed by tavctl.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include "tests/automation/AutomationFixture.h"

// Every test here serves order W's poster, subtitles and film, the film capped at 400000 bytes a
// second. The language readers ignore their path argument: the first gives audio languages fr-fr
// and en-us, the second gives subtitles fr-fr.
class LibraryBusTest : public AutomationFixture {
protected:
    void SetUp() override {
        AutomationFixture::SetUp();
        server.Serve("/W/poster.jpg", {.size = 2000});
        server.Serve("/W/film.wmv", {.size = kFilm, .bytesPerSecond = 400000});
        server.Serve("/W/film_SMI.smi", {.size = 300});
        // The first reader fills audio_languages and the second fills subtitle_languages, as the
        // watch test later checks.
        library->SetLanguageReaders(
            [](const QString&) {
                return QStringList{QStringLiteral("fr-fr"), QStringLiteral("en-us")};
            },
            [](const QString&) { return QStringList{QStringLiteral("fr-fr")}; });
    }
};

// With A's poster stalled, the film stays in its test. tavctl list --json must then give exactly
// one object carrying the order's identifiers and title, its state flags, and every key, even
// those with no value yet.
TEST_F(LibraryBusTest, ItemsDescribeEveryFilm) {
    // The order's test waits on its poster, so the film stays in its test throughout.
    server.Serve("/A/poster.jpg",
                 {.size = 2000, .fault = FaultServer::Fault::Stall, .faultAt = -1});
    // addDown returns 0 when it accepts the order.
    ASSERT_EQ(object->addDown(QStringLiteral("A"), QStringLiteral("V9"),
                              OrderXml("A", QStringLiteral("Alpha")), 1),
              0);
    const ProcessResult r = Tavctl({QStringLiteral("list"), QStringLiteral("--json")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonArray items = QJsonDocument::fromJson(r.out.toUtf8()).array();
    ASSERT_EQ(items.size(), 1);
    const QJsonObject a = items[0].toObject();
    EXPECT_EQ(a[QStringLiteral("vti_id")].toString(), QStringLiteral("A"));
    EXPECT_EQ(a[QStringLiteral("vhi_id")].toString(), QStringLiteral("V9"));
    EXPECT_EQ(a[QStringLiteral("title")].toString(), QStringLiteral("Alpha"));
    EXPECT_FALSE(a[QStringLiteral("adult")].toBool());
    // initialising stays true while the test is still waiting on the poster.
    EXPECT_TRUE(a[QStringLiteral("initialising")].toBool());
    EXPECT_EQ(a[QStringLiteral("play")].toObject()[QStringLiteral("state")].toInt(), 1);
    EXPECT_EQ(a[QStringLiteral("play")].toObject()[QStringLiteral("seconds_left")].toInt(), -2);
    // These keys must be present even before their values are known, so a client can read the
    // object without testing for each key.
    for (const char* key : {"progress", "error", "active", "size_mib", "purchase_date", "transfer",
                            "audio_languages", "subtitle_languages", "folder"})
        EXPECT_TRUE(a.contains(QLatin1String(key))) << key;
    // Each file's path lies in a folder named after the title, "Alpha" here, under the file name
    // taken from the served address.
    const QJsonObject files = a[QStringLiteral("files")].toObject();
    EXPECT_TRUE(
        files[QStringLiteral("film")].toString().endsWith(QLatin1String("/Alpha/film.wmv")));
    EXPECT_TRUE(files[QStringLiteral("subtitles")].toString().endsWith(
        QLatin1String("/Alpha/film_SMI.smi")));
    EXPECT_TRUE(a[QStringLiteral("audio_languages")].toArray().isEmpty());  // not there yet

    // Without --json, list prints a table. "testing" is how it shows a film that is still in its
    // test.
    const ProcessResult table = Tavctl({QStringLiteral("list")});
    EXPECT_TRUE(table.out.contains(QLatin1String("Alpha")));
    EXPECT_TRUE(table.out.contains(QLatin1String("testing")));
}

// The spy counts ItemChanged signals emitted while tavctl watches W until the whole film has
// arrived.
TEST_F(LibraryBusTest, WatchFollowsAFilmToItsEnd) {
    model->StartTimer();
    QSignalSpy changes(library.get(), &CLibraryBus::ItemChanged);
    ASSERT_EQ(object->addDown(QStringLiteral("W"), QStringLiteral("V"),
                              OrderXml("W", QStringLiteral("Watched")), 1),
              0);
    // watch blocks until the film is complete and prints progress lines. The last line must show
    // 100.00% and a full bar of 30 '#'.
    const ProcessResult watch = Tavctl({QStringLiteral("watch"), QStringLiteral("W")});
    ASSERT_EQ(watch.code, 0) << watch.err.toStdString() << watch.out.toStdString();
    const QStringList lines = watch.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << watch.out.toStdString();
    EXPECT_TRUE(lines.last().contains(QLatin1String("100.00%"))) << lines.last().toStdString();
    EXPECT_TRUE(lines.last().contains(QLatin1String("[##############################]")));
    // The bus must have announced at least one change during the download.
    EXPECT_GT(changes.count(), 0);

    // Once complete, the film's languages are read.
    const QJsonObject w = QJsonDocument::fromJson(library->Items().toUtf8()).array()[0].toObject();
    // Reading happens once the film is complete, so these values come from the fixture's readers:
    // two audio languages in reader order and one subtitle language.
    EXPECT_EQ(w[QStringLiteral("audio_languages")].toArray(),
              (QJsonArray{QStringLiteral("fr-fr"), QStringLiteral("en-us")}));
    EXPECT_EQ(w[QStringLiteral("subtitle_languages")].toArray(),
              QJsonArray{QStringLiteral("fr-fr")});

    // A watch of a finished film ends at once; a failed one ends with code 4.
    EXPECT_EQ(Tavctl({QStringLiteral("watch"), QStringLiteral("W")}).code, 0);
    // Order A is added and given download state 12 through the model. A watch on it must then end
    // with code 4, the same code a watch on an unknown identifier gets.
    ASSERT_EQ(object->addDown(QStringLiteral("A"), QStringLiteral("V"), OrderXml("A"), 1), 0);
    model->OnDownloadState(QStringLiteral("A"), 12);
    EXPECT_EQ(Tavctl({QStringLiteral("watch"), QStringLiteral("A")}).code, 4);
    EXPECT_EQ(Tavctl({QStringLiteral("watch"), QStringLiteral("nobody")}).code, 4);
}
