#pragma once
// One byte range of an HTTP Range header, resolved against the file's size.
#include <cstdint>
#include <string>

namespace service {

struct RangeRequest {
    enum class Kind {
        Whole,          // no Range header (or one this server ignores): the whole file
        Partial,        // bytes first..last, both inclusive
        Unsatisfiable,  // the range starts past the end: 416
    };
    Kind kind = Kind::Whole;
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive; meaningful for Partial
    uint64_t Length() const { return last - first + 1; }

    // Resolves `header` ("bytes=a-b", "bytes=a-", "bytes=-n") against `size`.
    // Malformed headers and lists of several ranges are ignored (whole file), as
    // HTTP allows; a single range that starts at or past the end is unsatisfiable.
    static RangeRequest Parse(const std::string& header, uint64_t size);
};

}  // namespace service
