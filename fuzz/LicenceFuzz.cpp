// The licence document parser. The first byte picks what the rest is: even, a
// signed document as it would arrive (checked against a fixed key); odd, a payload
// that is signed here with that key, so the parser behind the signature is reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/media/Licence.h"

namespace {

// The fuzzing key: seed bytes 1..32.
const QByteArray& Seed() {
    static const QByteArray seed = [] {
        QByteArray s(32, '\0');
        for (int i = 0; i < 32; ++i) s[i] = static_cast<char>(i + 1);
        return s;
    }();
    return seed;
}

// Its public key.
const QByteArray& PublicKey() {
    static const QByteArray key =
        QByteArray::fromHex("79b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad049664");
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1),
                          static_cast<qsizetype>(size - 1));
    const QByteArray document = (data[0] & 1) ? media::SignLicencePayload(rest, Seed()) : rest;
    media::LicenceDocument doc;
    QString why;
    if (media::ParseLicence(document, PublicKey(), doc, &why)) {
        if (doc.contentKey.size() != 16 || doc.keyId.isEmpty()) std::abort();
        for (const auto& entries : doc.rights) {
            if (entries.size() > 4) std::abort();
            for (const media::LicenceStateEntry& e : entries) {
                if (e.category < 0 || e.category > 9 || e.counts.size() > 4 || e.dates.size() > 4)
                    std::abort();
                (void)media::RightUsable(e, 0, 1800000000, -1, doc.issued);
            }
        }
    } else if (why.isEmpty()) {
        std::abort();
    }
    return 0;
}
