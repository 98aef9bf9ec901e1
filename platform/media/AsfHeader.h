#pragma once
// What the header of an ASF (WMV/WMA) film says: its streams with their
// language tags, typed attributes, the video size and the content protection.
// The reader works on a bounded copy of the header and never reads past it.
#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

namespace media {

enum class StreamType { Audio, Video, Other };

struct AsfStream {
    int number = 0;  // stream number, 1..127
    StreamType type = StreamType::Other;
    QString language;  // the tag as the file stores it ("fr-fr"); empty when none
    int width = 0;     // video streams only
    int height = 0;
    uint32_t averageBitrate = 0;  // from Stream Bitrate Properties; 0 when not given
};

// Attribute data types, numbered as the ASF format numbers them.
enum class AttributeType : uint16_t { String = 0, Binary = 1, Bool = 2, Dword = 3, Qword = 4, Word = 5, Guid = 6 };

struct AsfAttribute {
    QString name;
    int stream = 0;  // 0: the whole file
    AttributeType type = AttributeType::String;
    QString text;      // String: the value without its terminator
    uint64_t number = 0;  // Bool, Dword, Qword, Word: the value
    QByteArray bytes;  // Binary, Guid: the raw bytes
};

struct AsfProtection {
    bool present = false;  // a Content Encryption object was found
    QString protectionType;  // "DRM"
    QString keyId;
    QString licenceUrl;
    QByteArray secretData;
};

struct AsfHeader {
    QList<AsfStream> streams;  // in stream-number order
    // "Duration" (Qword, play duration less preroll, 100 ns units), "Bitrate"
    // (Dword, maximum bit rate) and "FileSize" (Qword) first, then every named attribute of the header
    // (Content Description, Extended Content Description, Metadata, Metadata
    // Library) in header order.
    QList<AsfAttribute> attributes;
    AsfProtection protection;
    uint64_t headerSize = 0;  // bytes of the Header Object
    uint64_t dataOffset = 0;  // file offset of the first data packet
    uint64_t dataEnd = 0;     // file offset just past the last data packet
    uint32_t packetSize = 0;

    // The file-wide attribute of that exact name, or nullptr.
    const AsfAttribute* Attribute(const QString& name) const;
    // One tag per audio stream, in stream-number order (empty tag when none).
    QStringList AudioLanguages() const;
    // Width and height of the first video stream; (0, 0) without one.
    QSize VideoSize() const;
};

// Failure code of a file that is not a well-formed ASF film (truncated, hostile or
// another format), in the operating-system facility of platform/SystemError.h but
// outside the range of error numbers.
constexpr int32_t kMediaFormatError = static_cast<int32_t>(0x80070570u);

// Headers larger than this are refused.
constexpr size_t kMaxHeaderBytes = 4u << 20;

struct AsfResult {
    // 0 on success, else a failure code (negative): an operating-system error
    // wrapped as in platform/SystemError.h, or a format failure.
    int32_t code = 0;
    QString text;  // what went wrong, for the log
    bool ok() const { return code >= 0; }
};

// Parses a header held in memory, starting at the file's first byte.
AsfResult ParseAsfHeader(const char* data, size_t size, AsfHeader& out);
// Reads the header of a film file and parses it.
AsfResult ReadAsfHeader(const QString& path, AsfHeader& out);

}  // namespace media
