// The download list with 10,000 records: open, sort by Date, 1,000 value updates,
// write. Run by hand: build/bin/store_bench
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "app/base/LenientNumber.h"
#include "store/CIniDownList.h"
#include "store/CIniEx.h"
#include "store/DownloadListKeys.h"

namespace {

// Sets the number of generated records and also bounds the random ids and titles, so every id
// picked from "vti0" to "vti9999" names an existing record.
constexpr int kRecords = 10000;
constexpr int kUpdates = 1000;

// A realistic list: about twenty keys per record, as the program writes them.
QByteArray MakeList() {
    // The fixed seed makes every run generate the same list bytes, so timings can be compared
    // between runs.
    std::mt19937 random(1);
    // The General section comes first, then one section per record, every line ending in CRLF.
    QByteArray out = "[General]\r\nDate=1600000000\r\nCurrent=vti5\r\n";
    const QByteArray description =
        "<year>2007</year><directors><director>Some Director</director></directors><actors>"
        "<actor>First Actor</actor><actor>Second Actor</actor></actors><synopsis>A long "
        "synopsis of the film that goes on for a few sentences, as the service sends it, "
        "with mark-up kept verbatim.</synopsis>";
    for (int i = 0; i < kRecords; ++i) {
        const QByteArray id = "vti" + QByteArray::number(i);
        const QByteArray base = "http://dl.koval-cdn.example/films/" + id + "/movie";
        const QByteArray size =
            QByteArray::number(700000000 + static_cast<int>(random() % 100000000));
        out += "[" + id + "]\r\n";
        out += "Date=" + QByteArray::number(1600000000 + static_cast<int>(random() % 50000000)) +
               "\r\n";
        out += "LocalPath=/home/user/Videos/KOVAL/\r\n";
        out += "File0=" + base + ".jpg\r\nFile1=" + base + ".wmv\r\nFile2=" + base + "_SMI.smi\r\n";
        out += "Alternative0-1=" + base + "-b.jpg\r\nAlternative1-1=" + base + "-b.wmv\r\n";
        out += "Alternative2-1=" + base + "-b_SMI.smi\r\n";
        out += "Size0=40960\r\nSize1=" + size + "\r\nSize2=20480\r\n";
        out += "Position0=40960\r\nPosition1=" +
               QByteArray::number(static_cast<int>(random() % 700000000)) +
               "\r\nPosition2=20480\r\n";
        // random() % 10001 gives 0 to 10000, and dividing by 100 gives 0.00 to 100.00 with two
        // decimals; for example, 4567 becomes "45.67".
        out += "Progress=" + QByteArray::number((random() % 10001) / 100.0, 'f', 2) + "\r\n";
        out += "Title=Film number " + QByteArray::number(static_cast<int>(random() % kRecords)) +
               "\r\n";
        out += "Titid=" + QByteArray::number(i * 7) + "\r\nVhi_id=" + QByteArray::number(i * 13) +
               "\r\n";
        out += "SiteUrl=http://www.koval.example/title/" + id + "\r\nAdult=false\r\n";
        out += "Description=" + description + "\r\nDuration=5400\r\nBitrate=1500000\r\n";
    }
    return out;
}

// Holds the generated list in a temporary folder; the folder and the file in it go away when the
// object is destroyed.
struct ListFile {
    QTemporaryDir dir;
    QString path;
    qint64 bytes = 0;
    ListFile() {
        path = dir.path() + QStringLiteral("/KOVAL.ini");
        const QByteArray content = MakeList();
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        // The generated byte count, reported by the open benchmark as file_MB.
        bytes = content.size();
    }
};

ListFile& File() {
    // The function-local static builds the file once, on first use by any benchmark, and every
    // benchmark shares it until the program exits.
    static ListFile file;
    return file;
}

// Monotonic clock stuck at 0: the 10000 ms throttle is never due, so updates stay in
// memory (what happens between two time-driven writes).
CIniDownList::Clocks StillClock() {
    CIniDownList::Clocks c;
    // tickMs always returns 0.
    c.tickMs = [] { return qint64(0); };
    return c;
}

void BM_Open(benchmark::State& state) {
    for (auto _ : state) {
        // A new list is made in each iteration, so every Open parses the whole file again.
        auto list = std::make_unique<CIniDownList>();
        benchmark::DoNotOptimize(list->Open(File().path));
        // Timing is paused while the list is destroyed, so only Open is measured.
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
    // File size in units of 10^6 bytes, shown next to the time so a parse rate can be read off.
    state.counters["file_MB"] = File().bytes / 1e6;
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

void BM_GetItemList(benchmark::State& state, const QString& key) {
    // The list is opened once outside the loop, so only the building of the item list is timed.
    CIniDownList list(StillClock());
    list.Open(File().path);
    QStringList items;
    for (auto _ : state) {
        list.GetItemList(key, items);
        benchmark::DoNotOptimize(items.size());
    }
}
BENCHMARK_CAPTURE(BM_GetItemList, Date, listkey::Date)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetItemList, Title, listkey::Title)->Unit(benchmark::kMillisecond);
// The empty key measures GetItemList with no sort key, next to the Date and Title runs.
BENCHMARK_CAPTURE(BM_GetItemList, none, QString())->Unit(benchmark::kMillisecond);

// The earlier quadratic exchange sort on the same 10,000 dates, for comparison
// (numbers parsed once beforehand, which that sort did not even do).
void BM_PartsExchangeSortDate(benchmark::State& state) {
    CIniDownList list(StillClock());
    list.Open(File().path);
    QStringList names;
    // Names are taken with the empty key, and their dates are parsed here, before timing starts.
    list.GetItemList(QString(), names);
    std::vector<std::pair<double, QString>> original;
    for (const QString& n : names)
        original.emplace_back(lenient::LeadingDouble(list.GetItemValue(n, listkey::Date)), n);
    for (auto _ : state) {
        // The unsorted rows are copied in each iteration, so every pass sorts the same input.
        auto rows = original;
        // Passes repeat until one makes no swap. With 10,000 rows this can take about 10,000
        // passes of 9,999 comparisons each, so only two iterations are run.
        for (bool swapped = true; swapped;) {
            swapped = false;
            for (size_t i = 0; i + 1 < rows.size(); ++i)
                if (rows[i].first > rows[i + 1].first) {
                    std::swap(rows[i], rows[i + 1]);
                    swapped = true;
                }
        }
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_PartsExchangeSortDate)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SetItemValue1000(benchmark::State& state) {
    CIniDownList list(StillClock());
    list.Open(File().path);
    std::mt19937 random(2);
    std::vector<QString> ids;
    for (int i = 0; i < kUpdates; ++i)
        ids.push_back(QStringLiteral("vti%1").arg(random() % kRecords));
    qint64 position = 0;
    for (auto _ : state) {
        for (const QString& id : ids)
            list.SetItemValue(id, listkey::PositionKey(1), QString::number(++position));
    }
    // Declares 1,000 updates per iteration; the inverted rate reports the time taken by a single
    // update.
    state.counters["per_update"] = benchmark::Counter(
        kUpdates, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SetItemValue1000)->Unit(benchmark::kMicrosecond);

void BM_Serialize(benchmark::State& state) {
    CIniEx ini;
    ini.OpenIniFile(File().path);
    // Each iteration serialises the same content, which nothing changes.
    for (auto _ : state) benchmark::DoNotOptimize(ini.Serialize().size());
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

// One atomic rewrite: serialise, write a temporary file, fdatasync, rename, sync the
// folder.
void BM_WriteFile(benchmark::State& state) {
    CIniEx ini;
    const QString copy = File().path + QStringLiteral(".write");
    // The stale copy is removed before copying, because QFile::copy does not overwrite an existing
    // file; writing to the copy leaves the shared list as it was.
    QFile::remove(copy);
    QFile::copy(File().path, copy);
    ini.OpenIniFile(copy);
    // One value is changed before the timed loop.
    ini.SetValue(QStringLiteral("vti1"), listkey::Progress, QStringLiteral("1.00"));
    for (auto _ : state) benchmark::DoNotOptimize(ini.WriteFile());
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond);

// The whole scenario: open, GetItemList("Date"), 1,000 updates, write (at destruction).
void BM_Scenario(benchmark::State& state) {
    const QString copy = File().path + QStringLiteral(".scenario");
    QFile::remove(copy);
    // Every iteration reopens this copy, so it reads whatever the previous iteration's list wrote
    // when it was destroyed.
    QFile::copy(File().path, copy);
    std::mt19937 random(3);
    for (auto _ : state) {
        CIniDownList list(StillClock());
        list.Open(copy);
        QStringList items;
        list.GetItemList(listkey::Date, items);
        for (int i = 0; i < kUpdates; ++i)
            list.SetItemValue(items[static_cast<int>(random() % items.size())],
                              listkey::PositionKey(1), QString::number(i));
    }
}
BENCHMARK(BM_Scenario)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
