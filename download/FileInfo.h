#pragma once
// One file of a download as the download thread hands it to its transfer.
#include <QStringList>
#include <cstdint>

struct FileInfo {
    int32_t n = 0;          // file number in the download: keys File<n>, Size<n>, Position<n>
    QStringList addresses;  // File<n> first, then its alternatives, in trial order
    int64_t size = -1;      // remote size in bytes; 0 when unknown, negative when never stored
    int64_t position = -1;  // bytes already on disk; negative when never stored
};
