#pragma once
// Numeric result codes of our platform layers, in the signed 32-bit "result"
// form the application core checks and logs: negative is failure.
#include <QString>
#include <cstdint>

namespace platform {

constexpr int32_t kOk = 0;
constexpr int32_t kFalse = 1;
// An operating-system error number wrapped as a failure code (facility 7).
constexpr int32_t ResultFromErrno(int err) {
    return err <= 0 ? kOk
                    : static_cast<int32_t>(0x80070000u | (static_cast<uint32_t>(err) & 0xFFFFu));
}
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);

// The system's own text for a code, or an empty text when it has none.
QString SystemText(int32_t code);

}  // namespace platform
