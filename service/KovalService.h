#pragma once
// The reference VOD service: answers every service path the program uses on
// 127.0.0.1, serves the films with byte ranges, issues signed licences and keeps
// the reports. All its state lives in one folder.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "service/Catalogue.h"

namespace service {

struct ServiceOptions {
    int port = 0;          // 0: any free port
    QString folder;        // state: films, keys, reports
    QString partnerFile;   // where to write the program's partner.ini; empty: none
    uint64_t rate = 0;     // bytes per second per file transfer; 0: unlimited
    QString offerVersion;  // the version the update answer offers; empty: none
    // Prints a line "file PATH bytes FIRST-LAST" on standard output for each file
    // transfer it starts (tests follow resumed downloads with it).
    bool logTransfers = false;
};

class KovalService {
public:
    explicit KovalService(const ServiceOptions& options,
                          const Catalogue& catalogue = Catalogue::Embedded());
    ~KovalService();
    KovalService(const KovalService&) = delete;
    KovalService& operator=(const KovalService&) = delete;

    // Binds the port, opens the licence key and makes the films that are missing
    // (progress lines go to `progress`), then writes the partner file.
    bool Start(const std::function<void(const QString&)>& progress, QString* why);
    // Serves until Stop(); false when serving failed.
    bool Run();
    // Ends Run() and any film making; safe from any thread.
    void Stop();

    int Port() const;
    QString BaseUrl() const;
    // The partner.ini text that points the program at this service.
    QByteArray PartnerIni() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace service
