/*
 * Packs and unpacks the per-action rights kept in the 32-bit words of an item's licence-state
 * record. Each action occupies four consecutive words from a start index: state, count, then
 * seconds left as a 64-bit value split low word first. Play starts at word 1 and Transfer at word
 * 5, so their blocks sit side by side.
 */
#include "ui/core/ItemStruct.h"

namespace {

// Writes a signed seconds count into the two words after state and count. For -2 that is
// 0xFFFFFFFE low and 0xFFFFFFFF high.
void PutSeconds(LicenceStateRecord& r, int first, int64_t seconds) {
    const auto bits = static_cast<uint64_t>(seconds);
    r.value[first + 2] = static_cast<uint32_t>(bits & 0xffffffffu);
    r.value[first + 3] = static_cast<uint32_t>(bits >> 32);
}

}  // namespace

void ItemStruct::SetLicenceUnknown() {
    // Clears every word first, so all other rights read back as state 0 with zero counts and
    // seconds.
    licence = LicenceStateRecord{};
    licence.value[1] = 1;
    PutSeconds(licence, 1, -2);
}

LicenceRights ItemStruct::RightsAt(int first) const {
    LicenceRights r;
    r.state = static_cast<int32_t>(licence.value[first]);
    r.count = static_cast<int32_t>(licence.value[first + 1]);
    // Rebuilds the value from high and low words, the reverse of PutSeconds: words 0xFFFFFFFE and
    // 0xFFFFFFFF give -2 again.
    const uint64_t bits =
        (static_cast<uint64_t>(licence.value[first + 3]) << 32) | licence.value[first + 2];
    r.secondsLeft = static_cast<int64_t>(bits);
    return r;
}
