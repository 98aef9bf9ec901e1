#include "platform/SystemError.h"

#include <cstring>

namespace platform {

QString SystemText(int32_t code) {
    const uint32_t u = static_cast<uint32_t>(code);
    if (u == 0) return QStringLiteral("The operation completed successfully.");
    if (u == 0x80004005u) return QStringLiteral("Unspecified error");
    if ((u & 0xFFFF0000u) == 0x80070000u) {
        // strerrordesc_np gives no text for numbers the C library does not know.
        if (const char* text = strerrordesc_np(static_cast<int>(u & 0xFFFFu)))
            return QString::fromLocal8Bit(text);
    }
    return {};
}

}  // namespace platform
