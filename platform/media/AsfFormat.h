#pragma once
// Building blocks of the public ASF format shared by the header reader and the
// film packager: object identifiers, bounded little-endian reading and writing.
#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace media::asf {

// A GUID in the file's byte order (first three fields little-endian).
struct Guid {
    std::array<uint8_t, 16> b{};
    bool operator==(const Guid& o) const { return b == o.b; }
    bool operator!=(const Guid& o) const { return b != o.b; }
};

constexpr Guid MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3, uint64_t d4) {
    Guid g;
    for (int i = 0; i < 4; ++i) g.b[i] = static_cast<uint8_t>(d1 >> (8 * i));
    for (int i = 0; i < 2; ++i) g.b[4 + i] = static_cast<uint8_t>(d2 >> (8 * i));
    for (int i = 0; i < 2; ++i) g.b[6 + i] = static_cast<uint8_t>(d3 >> (8 * i));
    for (int i = 0; i < 8; ++i) g.b[8 + i] = static_cast<uint8_t>(d4 >> (8 * (7 - i)));
    return g;
}

// Top-level objects.
inline constexpr Guid kHeaderObject = MakeGuid(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull);
inline constexpr Guid kDataObject = MakeGuid(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull);
// Header objects.
inline constexpr Guid kFileProperties = MakeGuid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE400C00C205365ull);
inline constexpr Guid kStreamProperties =
    MakeGuid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365ull);
inline constexpr Guid kHeaderExtension =
    MakeGuid(0x5FBF03B5, 0xA92E, 0x11CF, 0x8EE300C00C205365ull);
inline constexpr Guid kContentDescription =
    MakeGuid(0x75B22633, 0x668E, 0x11CF, 0xA6D900AA0062CE6Cull);
inline constexpr Guid kExtendedContentDescription =
    MakeGuid(0xD2D0A440, 0xE307, 0x11D2, 0x97F000A0C95EA850ull);
inline constexpr Guid kStreamBitrateProperties =
    MakeGuid(0x7BF875CE, 0x468D, 0x11D1, 0x8D82006097C9A2B2ull);
inline constexpr Guid kContentEncryption =
    MakeGuid(0x2211B3FB, 0xBD23, 0x11D2, 0xB4B700A0C955FC6Eull);
inline constexpr Guid kExtendedContentEncryption =
    MakeGuid(0x298AE614, 0x2622, 0x4C17, 0xB935DAE07EE9289Cull);
inline constexpr Guid kPadding = MakeGuid(0x1806D474, 0xCADF, 0x4509, 0xA4BA9AABCB96AAE8ull);
// Header Extension: its reserved field and its objects.
inline constexpr Guid kReserved1 = MakeGuid(0xABD3D211, 0xA9BA, 0x11CF, 0x8EE600C00C205365ull);
inline constexpr Guid kExtendedStreamProperties =
    MakeGuid(0x14E6A5CB, 0xC672, 0x4332, 0x8399A96952065B5Aull);
inline constexpr Guid kLanguageList = MakeGuid(0x7C4346A9, 0xEFE0, 0x4BFC, 0xB229393EDE415C85ull);
inline constexpr Guid kMetadata = MakeGuid(0xC5F8CBEA, 0x5BAF, 0x4877, 0x8467AA8C44FA4CCAull);
inline constexpr Guid kMetadataLibrary =
    MakeGuid(0x44231C94, 0x9498, 0x49D1, 0xA1411D134E457054ull);
// Stream types.
inline constexpr Guid kAudioMedia = MakeGuid(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD00805F5C442Bull);
inline constexpr Guid kVideoMedia = MakeGuid(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8FD00805F5C442Bull);

constexpr size_t kObjectHeader = 24;       // GUID and 64-bit size
constexpr size_t kHeaderPreamble = 30;     // object header, object count, two reserved bytes
constexpr size_t kExtensionPreamble = 46;  // object header, reserved GUID and word, data size
constexpr size_t kDataPreamble = 50;       // object header, file id, packet count, reserved word

// Reads little-endian values from a bounded span; every read past the end fails
// and leaves the reader failed, so callers check once after a group of reads.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_p(data), m_size(size) {}
    size_t Pos() const { return m_pos; }
    size_t Left() const { return m_ok ? m_size - m_pos : 0; }
    bool Ok() const { return m_ok; }
    const uint8_t* Here() const { return m_p + m_pos; }

    bool Skip(size_t n) {
        if (!m_ok || n > m_size - m_pos) return Fail();
        m_pos += n;
        return true;
    }
    uint64_t U(size_t n) {
        if (!m_ok || n > m_size - m_pos) {
            Fail();
            return 0;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(m_p[m_pos + i]) << (8 * i);
        m_pos += n;
        return v;
    }
    uint8_t U8() { return static_cast<uint8_t>(U(1)); }
    uint16_t U16() { return static_cast<uint16_t>(U(2)); }
    uint32_t U32() { return static_cast<uint32_t>(U(4)); }
    uint64_t U64() { return U(8); }
    Guid G() {
        Guid g;
        if (!m_ok || 16 > m_size - m_pos) {
            Fail();
            return g;
        }
        std::memcpy(g.b.data(), m_p + m_pos, 16);
        m_pos += 16;
        return g;
    }
    QByteArray Bytes(size_t n) {
        if (!m_ok || n > m_size - m_pos) {
            Fail();
            return {};
        }
        QByteArray out(reinterpret_cast<const char*>(m_p + m_pos), static_cast<qsizetype>(n));
        m_pos += n;
        return out;
    }

private:
    bool Fail() {
        m_ok = false;
        return false;
    }
    const uint8_t* m_p;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

// Appends little-endian values.
class Writer {
public:
    QByteArray out;
    void U(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void U8(uint8_t v) { U(v, 1); }
    void U16(uint16_t v) { U(v, 2); }
    void U32(uint32_t v) { U(v, 4); }
    void U64(uint64_t v) { U(v, 8); }
    void G(const Guid& g) { out.append(reinterpret_cast<const char*>(g.b.data()), 16); }
    void Bytes(const QByteArray& b) { out.append(b); }
    // An object: identifier, size (24 + body), body.
    void Object(const Guid& g, const QByteArray& body) {
        G(g);
        U64(kObjectHeader + static_cast<uint64_t>(body.size()));
        out.append(body);
    }
};

// UTF-16LE text with its terminator, as ASF stores strings.
inline QByteArray Utf16z(const QString& s) {
    QByteArray out;
    for (QChar c : s) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    out.append(2, '\0');
    return out;
}

// UTF-16LE bytes to text, cut at the first terminator; an odd last byte is ignored.
inline QString FromUtf16(const QByteArray& b) {
    QString s;
    s.reserve(b.size() / 2);
    for (qsizetype i = 0; i + 1 < b.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<uint8_t>(b[i]) |
                                                 (static_cast<uint8_t>(b[i + 1]) << 8));
        if (c == 0) break;
        s.append(QChar(c));
    }
    return s;
}

// 8-bit text cut at the first NUL.
inline QString FromAsciiZ(const QByteArray& b) {
    const qsizetype n = b.indexOf('\0');
    return QString::fromLatin1(n < 0 ? b : b.left(n));
}

}  // namespace media::asf
