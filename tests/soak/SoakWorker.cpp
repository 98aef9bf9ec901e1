// One run of the download manager for the crash soak: the real CDM with its real
// list, threads and transfers, in a process of its own that the soak driver kills at
// random moments and starts again.
//
// The list, the download folder and the log come from the environment (HOME, XDG_*,
// TMPDIR), the allowed servers from KOVAL_PARTNER_INI. The orders come from the JSON
// file named by KOVAL_SOAK_ORDERS:
//   {"orders": [{"id": "...", "title": "...", "date": 100,
//                "files": [{"n": 1, "addresses": ["http://...", "http://..."]}]}]}
// the first address of a file is stored as File<n>, the others as Alternative<n>-<m>
// (m from 1). KOVAL_SOAK_LIST_WRITES=always makes the list rewrite its file on every
// value update instead of at most once per interval; KOVAL_SOAK_RESUME=0 starts the
// waiting orders afresh instead of resuming them; KOVAL_SOAK_TEST_DOWNLOADS=1 starts a
// test download of every unfinished order that is not current, beside the download.
//
// The run initialises the manager (which resumes the current download), stores
// whatever of the orders the list lacks (the title last, so a record cut short is one
// the clean-up drops), prints "READY <keys stored> <download folder>", starts the
// next waiting order whenever nothing runs, and ends with "DONE" and status 0 once
// every order is at "100.00" and none is current. Other exit statuses: 2 bad orders file, 3 the
// manager did not initialise.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cstdio>

#include "store/CDM.h"
#include "store/DownloadListKeys.h"

namespace {

struct Order {
    QString id;
    QString title;
    QString date;
    std::vector<std::pair<int, QStringList>> files;  // n, addresses
};

bool ReadOrders(const QString& path, std::vector<Order>& orders) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) return false;
    for (const QJsonValue& o : doc.object().value(QStringLiteral("orders")).toArray()) {
        Order order;
        order.id = o[QStringLiteral("id")].toString();
        order.title = o[QStringLiteral("title")].toString();
        order.date = QString::number(o[QStringLiteral("date")].toInt());
        for (const QJsonValue& f : o[QStringLiteral("files")].toArray()) {
            QStringList addresses;
            for (const QJsonValue& a : f[QStringLiteral("addresses")].toArray())
                addresses << a.toString();
            order.files.emplace_back(f[QStringLiteral("n")].toInt(), addresses);
        }
        if (order.id.isEmpty() || order.title.isEmpty()) return false;
        orders.push_back(std::move(order));
    }
    return !orders.empty();
}

// Stores what the list lacks of one order; returns the number of keys stored.
int StoreOrder(CDM& dm, const Order& order) {
    int stored = 0;
    QStringList items;
    dm.GetItemList(QString(), items);
    if (!items.contains(order.id)) {
        dm.AddDownload(order.id);
        ++stored;
    }
    auto ensure = [&](const QString& key, const QString& value) {
        if (dm.GetDownloadValue(order.id, key) == value) return;
        dm.SetDownloadValue(order.id, key, value);
        ++stored;
    };
    ensure(listkey::Date, order.date);
    for (const auto& [n, addresses] : order.files) {
        if (dm.GetFile(order.id, n) != addresses.value(0)) {
            dm.AddFile(order.id, n, addresses.value(0));
            ++stored;
        }
        for (int m = 1; m < addresses.size(); ++m)
            ensure(listkey::AlternativeKey(n, m), addresses[m]);
    }
    ensure(listkey::Title, order.title);
    return stored;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<Order> orders;
    if (!ReadOrders(QString::fromLocal8Bit(qgetenv("KOVAL_SOAK_ORDERS")), orders)) {
        std::fprintf(stderr, "soak_worker: no orders in $KOVAL_SOAK_ORDERS\n");
        return 2;
    }

    CIniDownList::Clocks clocks;
    if (qgetenv("KOVAL_SOAK_LIST_WRITES") == "always") {
        // Every update finds the last write an interval old.
        clocks.tickMs = [tick = qint64(0)]() mutable {
            return tick += CIniDownList::kWriteIntervalMs + 1;
        };
    }
    int status = 0;
    {
        CDM dm(clocks);
        if (dm.Initialize() != 0) {
            std::fprintf(stderr, "soak_worker: the manager did not initialise\n");
            return 3;
        }
        int stored = 0;
        for (const Order& order : orders) stored += StoreOrder(dm, order);
        std::printf("READY %d %s\n", stored, qUtf8Printable(dm.DownloadFolder()));
        std::fflush(stdout);
        if (qgetenv("KOVAL_SOAK_TEST_DOWNLOADS") == "1") {
            for (const Order& order : orders)
                if (dm.GetDownloadValue(order.id, listkey::Progress) != QLatin1String("100.00"))
                    dm.TestDownload(order.id);
        }
        const bool resume = qgetenv("KOVAL_SOAK_RESUME") != "0";

        // Whenever nothing runs (at start, or after an error ended a run), the next
        // waiting order starts, after a short pause following an error.
        QElapsedTimer sinceStart;
        bool started = false;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            bool all = true;
            for (const Order& order : orders)
                all = all &&
                      dm.GetDownloadValue(order.id, listkey::Progress) == QLatin1String("100.00");
            // Done once the manager has taken the last completion (the progress of a
            // download reads "100.00" a moment before that).
            if (all && dm.Current().isEmpty() && !dm.IsRunning()) {
                app.quit();
                return;
            }
            if (dm.IsRunning() || (started && sinceStart.elapsed() < 250)) return;
            dm.StartDownload(QStringLiteral("NEXT"), resume);
            started = true;
            sinceStart.start();
        });
        tick.start(20);
        status = app.exec();
    }
    std::printf("DONE\n");
    std::fflush(stdout);
    return status;
}
