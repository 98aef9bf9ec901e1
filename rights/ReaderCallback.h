#pragma once
// The status callback of the media reader: the reader reports the end of its
// asynchronous steps (open, close, client upgrade) here, on a thread of its own.
#include <cstdint>

// Status codes the reader reports, numbered as the platform reader numbers them.
enum ReaderStatus : uint32_t {
    kReaderError = 0,
    kReaderOpened = 1,
    kReaderClosed = 13,
    kReaderIndividualize = 24,  // value: an IndividualizeStatus
};

// What an upgrade of the DRM client reports with kReaderIndividualize.
struct IndividualizeStatus {
    int32_t result = 0;
    uint32_t status = 0;  // one of the IndividualizeStep values
};

class IReaderCallback {
public:
    virtual ~IReaderCallback() = default;
    // status: a ReaderStatus; result: negative on failure; value: the status's
    // record, or null.
    virtual int32_t OnStatus(uint32_t status, int32_t result, const void* value) = 0;
};
