// The ASF header reader on arbitrary bytes: it must refuse or accept without
// reading past its buffer, and what it accepts must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/media/AsfHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    media::AsfHeader h;
    const media::AsfResult r = media::ParseAsfHeader(reinterpret_cast<const char*>(data), size, h);
    if (r.ok()) {
        if (h.headerSize > size || h.headerSize > media::kMaxHeaderBytes || h.streams.isEmpty() ||
            h.dataEnd < h.dataOffset || h.packetSize == 0)
            std::abort();
        for (qsizetype i = 1; i < h.streams.size(); ++i)
            if (h.streams[i - 1].number >= h.streams[i].number) std::abort();
        (void)h.AudioLanguages();
        (void)h.VideoSize();
        (void)h.Attribute(QStringLiteral("Duration"));
    } else if (r.code != media::kMediaFormatError || !h.streams.isEmpty()) {
        std::abort();
    }
    return 0;
}
