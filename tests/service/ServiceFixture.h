#pragma once
// A reference service started in the test process on a free loopback port, with
// a small catalogue and its own folder, and a plain HTTP client for it.
#include <httplib.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <thread>

#include "service/Catalogue.h"
#include "service/KovalService.h"

// Three short titles: unlimited, a rental and an unprotected trailer.
QByteArray SmallCatalogueJson();

class RunningService {
public:
    // Starts the service in `folder`; check Ok() (ffmpeg may be missing).
    RunningService(const QString& folder, const service::Catalogue& catalogue,
                   service::ServiceOptions options = {});
    ~RunningService();

    bool Ok() const { return m_ok; }
    const QString& Why() const { return m_why; }
    service::KovalService& Service() { return *m_service; }
    int Port() const { return m_service->Port(); }
    httplib::Client Client() const;

private:
    std::unique_ptr<service::KovalService> m_service;
    std::thread m_thread;
    bool m_ok = false;
    QString m_why;
};

// A GET with optional extra headers; the result is null when the request failed.
httplib::Result Get(httplib::Client& client, const std::string& path,
                    const httplib::Headers& headers = {});
