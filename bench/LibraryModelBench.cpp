// The library model on a 10,000-film list: LoadItems, one tick, and the /Library
// JSON of every film.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "automation/CLibraryBus.h"
#include "tests/ui/FakeLibrary.h"
#include "ui/core/CLibraryModel.h"

namespace {

constexpr int kFilms = 10000;

// Built once on first use and shared by all three benchmarks. The films with i % 10 == 0 stand at
// 40 %, so 1,000 of the 10,000 are waiting, and one of them, VTI0, is the current film.
FakeManager& TenThousandFilms() {
    static FakeManager dm = [] {
        FakeManager m;
        for (int i = 0; i < kFilms; ++i) {
            // A tenth still waiting, one current, the rest complete.
            const float progress = i % 10 == 0 ? 40.0f : 100.0f;
            m.AddFilm(QStringLiteral("VTI%1").arg(i), QStringLiteral("Film number %1").arg(i), 700,
                      progress, 1000 + i);
        }
        m.current = QStringLiteral("VTI0");
        m.liveProgress = 40;
        m.speed = 500;
        m.timeLeft = 600;
        return m;
    }();
    return dm;
}

void BM_LoadItemsAndOneTick(benchmark::State& state) {
    FakeManager& dm = TenThousandFilms();
    RecordingView view;
    CLibraryModel model(dm, view);
    for (auto _ : state) {
        // The call and redraw records are emptied each iteration so they do not grow from one
        // iteration to the next.
        dm.calls.clear();
        view.redraws.clear();
        model.LoadItems();
        model.Tick();
        benchmark::DoNotOptimize(model.Items().size());
    }
    state.counters["films"] = static_cast<double>(model.Items().size());
}
BENCHMARK(BM_LoadItemsAndOneTick)->Unit(benchmark::kMillisecond);

// A tick with a usable speed estimate: every waiting film's remaining time.
void BM_TickWithEstimate(benchmark::State& state) {
    FakeManager& dm = TenThousandFilms();
    RecordingView view;
    CLibraryModel model(dm, view);
    model.LoadItems();
    model.Tick();
    int speed = 500;
    for (auto _ : state) {
        dm.speed = ++speed;  // a rising average keeps the estimate usable
        model.Tick();
    }
    // The shared fake's speed is put back so the benchmarks that run later start from the same
    // state.
    dm.speed = 500;
}
BENCHMARK(BM_TickWithEstimate)->Unit(benchmark::kMicrosecond);

void BM_LibraryItemsJson(benchmark::State& state) {
    FakeManager& dm = TenThousandFilms();
    RecordingView view;
    CLibraryModel model(dm, view);
    model.LoadItems();
    CLibraryBus library(model);
    qsizetype bytes = 0;
    for (auto _ : state) {
        // Only the size of each JSON text is kept; the last one, in characters, becomes the
        // counter.
        const QString json = library.Items();
        bytes = json.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["json_chars"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LibraryItemsJson)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
