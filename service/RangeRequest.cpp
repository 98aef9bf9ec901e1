/*
 * Resolves a single-range Range header against a file size. Parse checks the unit, splits the
 * value at its first dash and reads each side with Number.
 */
#include "service/RangeRequest.h"

#include <charconv>

namespace service {

namespace {

bool Number(const std::string& s, uint64_t& out) {
    // Capping the input at 19 digits keeps the value below 2^64, so from_chars cannot overflow.
    // Signs, spaces and empty sides are refused.
    if (s.empty() || s.size() > 19) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

RangeRequest RangeRequest::Parse(const std::string& header, uint64_t size) {
    RangeRequest whole;
    static const std::string kUnit = "bytes=";
    if (header.compare(0, kUnit.size(), kUnit) != 0) return whole;
    const std::string value = header.substr(kUnit.size());
    if (value.find(',') != std::string::npos) return whole;
    const auto dash = value.find('-');
    if (dash == std::string::npos) return whole;
    const std::string a = value.substr(0, dash), b = value.substr(dash + 1);
    RangeRequest r;
    r.kind = Kind::Partial;
    if (a.empty()) {
        uint64_t suffix = 0;
        if (!Number(b, suffix)) return whole;
        // Example with size 1000: "-200" gives 800..999, and "-5000" clamps to 0..999. "-0", or
        // any suffix on an empty file, is unsatisfiable.
        if (suffix == 0 || size == 0) {
            r.kind = Kind::Unsatisfiable;
            return r;
        }
        r.first = suffix >= size ? 0 : size - suffix;
        r.last = size - 1;
        return r;
    }
    if (!Number(a, r.first)) return whole;
    // Example with size 1000: "500-" gives 500..999, "900-2000" clamps to 900..999 and "1000-" is
    // unsatisfiable. "9-5" is ignored, so the whole file is served.
    if (b.empty()) {
        r.last = size ? size - 1 : 0;
    } else {
        if (!Number(b, r.last) || r.last < r.first) return whole;
        if (r.last >= size) r.last = size ? size - 1 : 0;
    }
    if (r.first >= size) r.kind = Kind::Unsatisfiable;
    return r;
}

}  // namespace service
