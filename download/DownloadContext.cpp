/*
 * Each query uses the function a test supplied when one is set, and otherwise asks the platform.
 */
#include "download/DownloadContext.h"

#include "platform/Folders.h"
#include "platform/Network.h"

int64_t DownloadContext::FreeSpace(const QString& folder) const {
    return freeSpace ? freeSpace(folder) : platform::Folders::FreeSpace(folder);
}

bool DownloadContext::IsConnected() const {
    return connected ? connected() : platform::Network::IsConnected();
}
