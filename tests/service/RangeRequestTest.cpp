/*
 * Checks how RangeRequest::Parse turns a Range header and a file size into a whole, partial or
 * unsatisfiable answer, covering suffix ranges, clipping at the end, empty files and malformed
 * headers.
 */
#include <gtest/gtest.h>

#include "service/RangeRequest.h"

using service::RangeRequest;
using Kind = RangeRequest::Kind;

TEST(RangeRequestTest, ResolvesAgainstTheSize) {
    struct Case {
        const char* header;
        uint64_t size;
        Kind kind;
        uint64_t first, last;
    };
    // first and last are inclusive byte offsets. For example, bytes=-10 on a 100-byte file means
    // the last ten bytes, 90 through 99.
    const Case cases[] = {
        {"", 100, Kind::Whole, 0, 0},
        {"bytes=0-9", 100, Kind::Partial, 0, 9},
        {"bytes=90-", 100, Kind::Partial, 90, 99},
        {"bytes=99-99", 100, Kind::Partial, 99, 99},
        {"bytes=50-1000", 100, Kind::Partial, 50, 99},  // end clipped to the file
        {"bytes=-10", 100, Kind::Partial, 90, 99},
        {"bytes=-1000", 100, Kind::Partial, 0, 99},
        {"bytes=100-", 100, Kind::Unsatisfiable, 0, 0},  // starts at the end
        {"bytes=150-160", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=-0", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},  // nothing to give from an empty file
        // Malformed or several ranges: the whole file, as HTTP allows.
        {"bytes=9-5", 100, Kind::Whole, 0, 0},
        {"bytes=a-b", 100, Kind::Whole, 0, 0},
        {"bytes=0-1,5-6", 100, Kind::Whole, 0, 0},
        {"items=0-5", 100, Kind::Whole, 0, 0},
        {"bytes=99999999999999999999-", 100, Kind::Whole, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const RangeRequest r = RangeRequest::Parse(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind);
        // Only Partial rows are compared by position, so the zero first and last in the other rows
        // are never checked.
        if (c.kind == Kind::Partial) {
            EXPECT_EQ(r.first, c.first);
            EXPECT_EQ(r.last, c.last);
        }
    }
}
