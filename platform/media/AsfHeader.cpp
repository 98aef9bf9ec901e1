/*
 * Turns the raw bytes of an ASF file's header into an AsfHeader: file properties, streams with
 * their languages and bitrates, attributes, protection fields, and where the data packets start
 * and end. ReadAsfHeader reads the header plus the Data Object preamble behind it with pread and
 * hands the bytes to ParseAsfHeader. ParseAsfHeader runs Parser::Header; any format problem inside
 * throws FormatError, which ParseAsfHeader catches, resetting the output and returning
 * kMediaFormatError with the text. Parser splits each container with SplitObjects, dispatches each
 * object by its GUID, and ignores GUIDs it does not know. Per-stream facts are collected in maps
 * keyed by stream number and merged into the streams only after every object has been seen, so
 * object order in the file does not matter.
 */
#include "platform/media/AsfHeader.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "platform/SystemError.h"
#include "platform/media/AsfFormat.h"

namespace media {

using asf::Guid;
using asf::Reader;

// Only stream-0 attributes are searched and the first match wins. Duration, Bitrate and FileSize
// are inserted at the front, so they win over same-named attributes from the description objects.
const AsfAttribute* AsfHeader::Attribute(const QString& name) const {
    for (const AsfAttribute& a : attributes)
        if (a.stream == 0 && a.name == name) return &a;
    return nullptr;
}

// One entry per audio stream, in stream-number order; the entry is empty when no language was
// resolved.
QStringList AsfHeader::AudioLanguages() const {
    QStringList out;
    for (const AsfStream& s : streams)
        if (s.type == StreamType::Audio) out << s.language;
    return out;
}

// The first video stream by number. A stream whose type-specific data was under 8 bytes reports
// 0x0.
QSize AsfHeader::VideoSize() const {
    for (const AsfStream& s : streams)
        if (s.type == StreamType::Video) return QSize(s.width, s.height);
    return QSize(0, 0);
}

namespace {

// A format failure: thrown inside the parser, turned into a result at its edge.
struct FormatError {
    QString text;
};

// Never returns; the exception unwinds out of the Parser to ParseAsfHeader.
[[noreturn]] void Fail(const QString& text) {
    throw FormatError{text};
}

// The Reader stays failed after any overrun, so one call after a group of reads covers them all.
void Need(const Reader& r, const char* what) {
    if (!r.Ok()) Fail(QStringLiteral("%1 runs past its object").arg(QLatin1String(what)));
}

// One object inside a container: its identifier and its body.
struct Object {
    Guid id;
    const uint8_t* body = nullptr;
    size_t bodySize = 0;
};

// Splits a container's span into objects; every size must fit the span exactly.
std::vector<Object> SplitObjects(const uint8_t* data, size_t size, const char* container) {
    // Objects must tile the span exactly. In a 100-byte span, objects of 40 and 60 bytes give two
    // entries, while 40 then 70 fails. Bodies point into the caller's data and are not copied.
    std::vector<Object> out;
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < asf::kObjectHeader)
            Fail(QStringLiteral("%1 ends inside an object header").arg(QLatin1String(container)));
        Reader r(data + pos, size - pos);
        const Guid id = r.G();
        const uint64_t objectSize = r.U64();
        // A size under 24 would give a negative body, and a size of 0 would never advance pos.
        if (objectSize < asf::kObjectHeader)
            Fail(QStringLiteral("object of %1 bytes in %2")
                     .arg(objectSize)
                     .arg(QLatin1String(container)));
        if (objectSize > size - pos)
            Fail(QStringLiteral("object of %1 bytes runs past the end of %2")
                     .arg(objectSize)
                     .arg(QLatin1String(container)));
        out.push_back({id, data + pos + asf::kObjectHeader,
                       static_cast<size_t>(objectSize) - asf::kObjectHeader});
        pos += static_cast<size_t>(objectSize);
    }
    return out;
}

// Decodes one attribute value of a given type.
AsfAttribute MakeAttribute(const QString& name, int stream, uint16_t type,
                           const QByteArray& value) {
    AsfAttribute a;
    a.name = name;
    a.stream = stream;
    // Any code above the Guid type's value is rejected before the cast.
    if (type > static_cast<uint16_t>(AttributeType::Guid))
        Fail(QStringLiteral("attribute \"%1\" has unknown type %2").arg(name).arg(type));
    a.type = static_cast<AttributeType>(type);
    // The value must have one of the listed sizes and is read as a little-endian number of that
    // many bytes.
    auto number = [&](std::initializer_list<qsizetype> sizes) {
        if (std::find(sizes.begin(), sizes.end(), value.size()) == sizes.end())
            Fail(QStringLiteral("attribute \"%1\" has a value of %2 bytes")
                     .arg(name)
                     .arg(value.size()));
        Reader r(reinterpret_cast<const uint8_t*>(value.constData()),
                 static_cast<size_t>(value.size()));
        a.number = r.U(static_cast<size_t>(value.size()));
    };
    switch (a.type) {
        case AttributeType::String:
            a.text = asf::FromUtf16(value);
            break;
        case AttributeType::Binary:
            a.bytes = value;
            break;
        case AttributeType::Bool:
            // Two or four bytes are accepted and any nonzero value becomes 1. For example, bytes
            // 02 00 00 00 read as 2 and are stored as 1.
            number({2, 4});
            a.number = a.number ? 1 : 0;
            break;
        case AttributeType::Dword:
            number({4});
            break;
        case AttributeType::Qword:
            number({8});
            break;
        case AttributeType::Word:
            number({2});
            break;
        case AttributeType::Guid:
            if (value.size() != 16)
                Fail(QStringLiteral("attribute \"%1\" is a GUID of %2 bytes")
                         .arg(name)
                         .arg(value.size()));
            a.bytes = value;
            break;
    }
    return a;
}

class Parser {
public:
    // The result being filled. Streams and attributes are appended to it directly.
    AsfHeader& h;
    bool haveFileProperties = false;
    // Used for the end of data only when the Data Object's own size is missing.
    uint64_t packetCount = 0;
    QStringList languages;             // the Language List
    std::map<int, int> languageIndex;  // stream number -> Language List index
    // A map keeps stream numbers unique and makes the final stream list come out sorted by number.
    std::map<int, AsfStream> streams;  // by number
    std::map<int, uint32_t> bitrates;  // Stream Bitrate Properties

    explicit Parser(AsfHeader& header) : h(header) {}

    void FileProperties(Reader r) {
        // The file identifier GUID.
        r.Skip(16);
        const uint64_t fileSize = r.U64();
        r.Skip(8);  // creation date
        packetCount = r.U64();
        const uint64_t playDuration = r.U64();
        r.Skip(8);  // send duration
        const uint64_t preroll = r.U64();
        r.Skip(4);  // flags
        const uint32_t minPacket = r.U32();
        const uint32_t maxPacket = r.U32();
        const uint32_t maxBitrate = r.U32();
        Need(r, "File Properties");
        if (haveFileProperties) Fail(QStringLiteral("two File Properties objects"));
        // A fixed, nonzero packet size is required; Header later divides by it.
        if (minPacket != maxPacket || maxPacket == 0)
            Fail(QStringLiteral("packet sizes %1 and %2 differ").arg(minPacket).arg(maxPacket));
        haveFileProperties = true;
        h.packetSize = maxPacket;
        // Preroll counts milliseconds while play duration counts 100-nanosecond units, hence the
        // factor 10000, saturating on overflow. Example: playDuration 50,000,000 with preroll 3000
        // gives 30,000,000 units and a Duration of 20,000,000. A preroll at least as long as the
        // play duration gives 0.
        const uint64_t prerollUnits = preroll > UINT64_MAX / 10000 ? UINT64_MAX : preroll * 10000;
        AsfAttribute duration;
        duration.name = QStringLiteral("Duration");
        duration.type = AttributeType::Qword;
        duration.number = playDuration > prerollUnits ? playDuration - prerollUnits : 0;
        AsfAttribute bitrate;
        bitrate.name = QStringLiteral("Bitrate");
        bitrate.type = AttributeType::Dword;
        bitrate.number = maxBitrate;
        AsfAttribute size;
        size.name = QStringLiteral("FileSize");
        size.type = AttributeType::Qword;
        size.number = fileSize;
        h.attributes.insert(0, duration);
        h.attributes.insert(1, bitrate);
        h.attributes.insert(2, size);
    }

    void StreamProperties(Reader r) {
        const Guid type = r.G();
        r.Skip(16);  // error correction type
        r.Skip(8);   // time offset
        const uint32_t typeSpecific = r.U32();
        const uint32_t errorCorrection = r.U32();
        const uint16_t flags = r.U16();
        r.Skip(4);
        Need(r, "Stream Properties");
        // Both lengths must fit in what is left. The second test subtracts so that the sum cannot
        // overflow.
        if (typeSpecific > r.Left() || errorCorrection > r.Left() - typeSpecific)
            Fail(QStringLiteral("Stream Properties data runs past its object"));
        AsfStream s;
        // The low seven bits of flags are the stream number, so only 1 to 127 survive the next
        // check.
        s.number = flags & 0x7F;
        if (s.number == 0) Fail(QStringLiteral("stream number 0"));
        if (type == asf::kAudioMedia) {
            s.type = StreamType::Audio;
        } else if (type == asf::kVideoMedia) {
            s.type = StreamType::Video;
            // The width and height are the first two 32-bit fields of the type-specific data. They
            // are read through a reader bounded to that data and clamped so they fit an int.
            if (typeSpecific >= 8) {
                Reader v(r.Here(), typeSpecific);
                s.width = static_cast<int>(std::min<uint32_t>(v.U32(), INT32_MAX));
                s.height = static_cast<int>(std::min<uint32_t>(v.U32(), INT32_MAX));
            }
        }
        // Also reached from an embedded Stream Properties object, so a stream described at both
        // levels fails here.
        if (!streams.emplace(s.number, s).second)
            Fail(QStringLiteral("stream %1 is described twice").arg(s.number));
    }

    void StreamBitrates(Reader r) {
        const uint16_t count = r.U16();
        // The loop stops at the first overrun, and Need then reports it. A later record for the
        // same stream replaces an earlier one.
        for (uint32_t i = 0; i < count && r.Ok(); ++i) {
            const uint16_t flags = r.U16();
            const uint32_t average = r.U32();
            if (r.Ok()) bitrates[flags & 0x7F] = average;
        }
        Need(r, "Stream Bitrate Properties");
    }

    void ContentDescription(Reader r) {
        static const char* const kNames[] = {"Title", "Author", "Copyright", "Description",
                                             "Rating"};
        uint16_t lengths[5];
        // All five lengths come first, then the five strings in the same order.
        for (uint16_t& l : lengths) l = r.U16();
        for (int i = 0; i < 5; ++i) {
            const QByteArray text = r.Bytes(lengths[i]);
            Need(r, "Content Description");
            // Empty fields produce no attribute. The rest are decoded with type code 0 as
            // file-level attributes.
            if (lengths[i] > 0) h.attributes << MakeAttribute(QLatin1String(kNames[i]), 0, 0, text);
        }
    }

    void ExtendedContentDescription(Reader r) {
        const uint16_t count = r.U16();
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t nameLength = r.U16();
            const QByteArray name = r.Bytes(nameLength);
            const uint16_t type = r.U16();
            const uint16_t valueLength = r.U16();
            const QByteArray value = r.Bytes(valueLength);
            // An overrun or a bad type in any one record fails the whole header, not just that
            // record.
            Need(r, "Extended Content Description");
            h.attributes << MakeAttribute(asf::FromUtf16(name), 0, type, value);
        }
    }

    // Metadata and Metadata Library share one record layout (the first word differs).
    void Metadata(Reader r, const char* what) {
        // Each record holds name length, type and a 32-bit value length ahead of the name and
        // value.
        const uint16_t count = r.U16();
        for (uint32_t i = 0; i < count; ++i) {
            r.Skip(2);  // reserved, or the language index
            const uint16_t stream = r.U16();
            const uint16_t nameLength = r.U16();
            const uint16_t type = r.U16();
            const uint32_t dataLength = r.U32();
            const QByteArray name = r.Bytes(nameLength);
            const QByteArray value = r.Bytes(dataLength);
            Need(r, what);
            // The stream number is cut to seven bits; records for stream 0 are file-level and
            // visible to Attribute().
            h.attributes << MakeAttribute(asf::FromUtf16(name), stream & 0x7F, type, value);
        }
    }

    void ContentEncryption(Reader r) {
        AsfProtection& p = h.protection;
        // Each field is a 32-bit length followed by that many bytes. The three text fields are cut
        // at their first NUL.
        auto field = [&] {
            const uint32_t length = r.U32();
            QByteArray b = r.Bytes(length);
            Need(r, "Content Encryption");
            return b;
        };
        // This check comes before reading, so a second object fails even if the first was valid.
        if (p.present) Fail(QStringLiteral("two Content Encryption objects"));
        p.secretData = field();
        p.protectionType = asf::FromAsciiZ(field());
        p.keyId = asf::FromAsciiZ(field());
        p.licenceUrl = asf::FromAsciiZ(field());
        p.present = true;
    }

    void LanguageList(Reader r) {
        const uint16_t count = r.U16();
        for (uint32_t i = 0; i < count; ++i) {
            // The length is a byte count of UTF-16 text, so a tag holds at most 127 characters.
            const uint8_t length = r.U8();
            const QByteArray tag = r.Bytes(length);
            Need(r, "Language List");
            languages << asf::FromUtf16(tag);
        }
    }

    void ExtendedStreamProperties(Reader r) {
        // Fixed fields ahead of the stream number.
        r.Skip(48);
        const uint16_t number = r.U16() & 0x7F;
        const uint16_t language = r.U16();
        r.Skip(8);
        const uint16_t names = r.U16();
        const uint16_t systems = r.U16();
        // Each stream name is a 2-byte field and a 16-bit length followed by that many bytes. Each
        // payload system that follows is a GUID and a word, then a 32-bit length and that many
        // bytes.
        for (uint32_t i = 0; i < names; ++i) {
            r.Skip(2);
            r.Skip(r.U16());
        }
        for (uint32_t i = 0; i < systems; ++i) {
            r.Skip(16 + 2);
            r.Skip(r.U32());
        }
        Need(r, "Extended Stream Properties");
        if (number == 0) Fail(QStringLiteral("Extended Stream Properties for stream 0"));
        // The language index is stored unresolved. Header looks it up in the Language List once
        // all objects are read.
        if (!languageIndex.emplace(number, language).second)
            Fail(QStringLiteral("stream %1 has two Extended Stream Properties").arg(number));
        // An embedded Stream Properties object may follow.
        if (r.Left() > 0) {
            // The remaining bytes must split into whole objects. Only an embedded Stream
            // Properties object is used, and it goes through the same duplicate check.
            const auto inner = SplitObjects(r.Here(), r.Left(), "Extended Stream Properties");
            for (const Object& o : inner)
                if (o.id == asf::kStreamProperties) StreamProperties(Reader(o.body, o.bodySize));
        }
    }

    void HeaderExtension(Reader r) {
        // The reserved GUID and the reserved word.
        r.Skip(16 + 2);
        const uint32_t dataSize = r.U32();
        Need(r, "Header Extension");
        // The declared size must match the body exactly, not merely fit within it.
        if (dataSize != r.Left())
            Fail(QStringLiteral("Header Extension holds %1 bytes but says %2")
                     .arg(r.Left())
                     .arg(dataSize));
        for (const Object& o : SplitObjects(r.Here(), r.Left(), "Header Extension")) {
            Reader in(o.body, o.bodySize);
            if (o.id == asf::kLanguageList)
                LanguageList(in);
            else if (o.id == asf::kExtendedStreamProperties)
                ExtendedStreamProperties(in);
            else if (o.id == asf::kMetadata)
                Metadata(in, "Metadata");
            else if (o.id == asf::kMetadataLibrary)
                Metadata(in, "Metadata Library");
        }
    }

    void Header(const uint8_t* data, size_t size) {
        Reader r(data, size);
        // With at least 30 bytes present, the preamble reads below cannot fail.
        if (size < asf::kHeaderPreamble) Fail(QStringLiteral("file too short for an ASF header"));
        if (r.G() != asf::kHeaderObject) Fail(QStringLiteral("not an ASF file"));
        const uint64_t headerSize = r.U64();
        const uint32_t count = r.U32();
        if (headerSize < asf::kHeaderPreamble)
            Fail(QStringLiteral("header of %1 bytes").arg(headerSize));
        // kMaxHeaderBytes is the same cap ReadAsfHeader uses when deciding how much to read.
        if (headerSize > kMaxHeaderBytes)
            Fail(QStringLiteral("header of %1 bytes is over the limit of %2")
                     .arg(headerSize)
                     .arg(kMaxHeaderBytes));
        if (headerSize > size)
            Fail(QStringLiteral("header of %1 bytes but only %2 available")
                     .arg(headerSize)
                     .arg(size));
        h.headerSize = headerSize;
        const auto objects =
            SplitObjects(data + asf::kHeaderPreamble,
                         static_cast<size_t>(headerSize) - asf::kHeaderPreamble, "the header");
        // The object count in the preamble must equal the number of objects found.
        if (objects.size() != count)
            Fail(QStringLiteral("header says %1 objects but holds %2")
                     .arg(count)
                     .arg(objects.size()));
        for (const Object& o : objects) {
            Reader in(o.body, o.bodySize);
            if (o.id == asf::kFileProperties)
                FileProperties(in);
            else if (o.id == asf::kStreamProperties)
                StreamProperties(in);
            else if (o.id == asf::kHeaderExtension)
                HeaderExtension(in);
            else if (o.id == asf::kContentDescription)
                ContentDescription(in);
            else if (o.id == asf::kExtendedContentDescription)
                ExtendedContentDescription(in);
            else if (o.id == asf::kStreamBitrateProperties)
                StreamBitrates(in);
            else if (o.id == asf::kContentEncryption)
                ContentEncryption(in);
        }
        // Both checks run only after all objects are handled, since the required objects may
        // appear in any order.
        if (!haveFileProperties) Fail(QStringLiteral("no File Properties object"));
        if (streams.empty()) Fail(QStringLiteral("no stream"));

        for (auto& [number, s] : streams) {
            const auto li = languageIndex.find(number);
            // A missing or out-of-range index leaves the language empty.
            if (li != languageIndex.end() && li->second < languages.size())
                s.language = languages[li->second];
            const auto b = bitrates.find(number);
            if (b != bitrates.end()) s.averageBitrate = b->second;
            h.streams << s;
        }

        // The Data Object follows the header.
        h.dataOffset = headerSize + asf::kDataPreamble;
        // If dataOffset plus packetCount times packetSize would overflow, 0 is used, which the
        // final check then rejects. Example: headerSize 5000 gives dataOffset 5050; 100 packets of
        // 3200 bytes give 325,050.
        const uint64_t fromPackets = packetCount > (UINT64_MAX - h.dataOffset) / h.packetSize
                                         ? 0
                                         : h.dataOffset + packetCount * h.packetSize;
        // The Data Object preamble is checked only when the caller passed at least 50 bytes past
        // the header; otherwise the end is computed from the packet count.
        if (size - headerSize >= asf::kDataPreamble) {
            Reader d(data + headerSize, size - headerSize);
            if (d.G() != asf::kDataObject) Fail(QStringLiteral("no Data Object after the header"));
            const uint64_t dataSize = d.U64();
            // A size of 0 means the size field was never filled in, so the packet count decides
            // the end.
            if (dataSize == 0) {
                h.dataEnd = fromPackets;  // a stream written without its final size
            } else if (dataSize < asf::kDataPreamble || dataSize > UINT64_MAX - headerSize) {
                Fail(QStringLiteral("Data Object of %1 bytes").arg(dataSize));
            } else {
                h.dataEnd = headerSize + dataSize;
            }
        } else {
            h.dataEnd = fromPackets;
        }
        // Rejects an end that falls before dataOffset, including the 0 produced by the overflow
        // guard.
        if (h.dataEnd < h.dataOffset) Fail(QStringLiteral("data packets end before they start"));
    }
};

}  // namespace

AsfResult ParseAsfHeader(const char* data, size_t size, AsfHeader& out) {
    // The output is reset both before and after a failure, so callers never see a partly filled
    // header.
    out = AsfHeader();
    Parser p(out);
    try {
        p.Header(reinterpret_cast<const uint8_t*>(data), size);
    } catch (const FormatError& e) {
        out = AsfHeader();
        return {kMediaFormatError, e.text};
    }
    // A default-constructed result stands for success.
    return {};
}

AsfResult ReadAsfHeader(const QString& path, AsfHeader& out) {
    out = AsfHeader();
    // encodeName gives the path in the file system's 8-bit encoding. O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is copied at once so that later calls cannot change it.
        const int err = errno;
        return {platform::ResultFromErrno(err), QStringLiteral("cannot open %1").arg(path)};
    }
    // Appends up to want bytes read from offset. A short read at end of file is not an error and
    // the buffer is shrunk to what arrived. Interrupted reads are retried, and other errors return
    // errno.
    auto readAt = [fd](QByteArray& buffer, size_t offset, size_t want) -> int {
        const size_t start = static_cast<size_t>(buffer.size());
        buffer.resize(static_cast<qsizetype>(start + want));
        size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd, buffer.data() + start + got, want - got,
                                      static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        buffer.resize(static_cast<qsizetype>(start + got));
        return 0;
    };
    QByteArray buffer;
    // The fixed 30-byte preamble comes first, because it holds the total header size.
    int err = readAt(buffer, 0, asf::kHeaderPreamble);
    AsfResult result;
    // After a short or failed first read, the short buffer still goes to the parser, which reports
    // the file as too short.
    if (err == 0 && static_cast<size_t>(buffer.size()) == asf::kHeaderPreamble) {
        // Example: a header size of 5000 reads 4970 + 50 bytes at offset 30, giving up to 5050
        // bytes. Sizes out of range read nothing more, and the parser reports them.
        Reader r(reinterpret_cast<const uint8_t*>(buffer.constData()), asf::kHeaderPreamble);
        r.Skip(16);
        const uint64_t headerSize = r.U64();
        // Read the header and the Data Object's preamble behind it, within the limit.
        if (headerSize > asf::kHeaderPreamble && headerSize <= kMaxHeaderBytes)
            err =
                readAt(buffer, asf::kHeaderPreamble,
                       static_cast<size_t>(headerSize) - asf::kHeaderPreamble + asf::kDataPreamble);
    }
    ::close(fd);
    // The descriptor is already closed before either return path, and a read error takes
    // precedence over parsing.
    if (err != 0)
        return {platform::ResultFromErrno(err), QStringLiteral("cannot read %1").arg(path)};
    result = ParseAsfHeader(buffer.constData(), static_cast<size_t>(buffer.size()), out);
    // The path is prefixed only to failure text, so the log shows which file failed.
    if (!result.ok()) result.text = path + QStringLiteral(": ") + result.text;
    return result;
}

}  // namespace media
