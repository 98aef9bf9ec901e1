#pragma once
// What a download session reaches of the outside world: how its HTTP sessions
// connect, where the free disk space is read and whether the machine is online.
// The manager owns one and hands it to every download it starts; tests pass their
// own instead of changing anything process-wide.
#include <QString>
#include <cstdint>
#include <functional>

#include "platform/Http.h"

struct DownloadContext {
    platform::HttpOptions http;
    // Free bytes for a folder, -1 when unknown; empty: the folder's volume.
    std::function<int64_t(const QString& folder)> freeSpace;
    // Whether the machine is online; empty: the network interfaces and routes.
    std::function<bool()> connected;

    int64_t FreeSpace(const QString& folder) const;
    bool IsConnected() const;
};
