#pragma once
// What a file transfer (cDownloadFile) needs of the download thread that runs it.
// Every member is called on the transfer's own thread.
#include <QString>
#include <cstdint>
#include <memory>

#include "app/base/cSimpleException.h"

// Record of the "remote size changed" notice: the list stores the new size.
struct FileSizeRecord {
    QString vtiId;
    int32_t n = 0;
    int64_t size = 0;
};

class IDownloadOwner {
public:
    virtual ~IDownloadOwner() = default;

    // True once the download is to stop; read before each request and each block,
    // so it must be cheap and safe to read while another thread sets it.
    virtual bool StopRequested() const = 0;
    // Identifier of the download.
    virtual QString VtiId() const = 0;

    // The film's first 20480 bytes are on disk: the flag, and the report that sets it
    // and tells the main thread (notice 3).
    virtual bool HeaderLoaded() const = 0;
    virtual void ReportHeaderLoaded() = 0;

    // Position the transfer starts writing from, for the speed samples.
    virtual void SetSpeedBase(int64_t position) = 0;
    // A file was found already on disk with no stored position: reports the
    // download as complete (notice 0).
    virtual void ReportCompletion() = 0;

    // Progress of file n: count bytes were written (negative when the transfer had
    // to move its position back). The transfer's FileInfo already holds the new
    // position, which is what the owner counts for the file being downloaded.
    // Synchronous reports must reach the list before the call returns; the others
    // may be posted.
    virtual void OnByteWritten(int32_t n, int64_t count, bool synchronous) = 0;

    // An address failed while others remain (notice 1). The receiver owns the record.
    virtual void PostAddressError(ExceptionPtr error) = 0;
    // The remote size differs from the stored one (notice 8). The receiver owns it.
    virtual void PostSizeChanged(std::unique_ptr<FileSizeRecord> record) = 0;
};
