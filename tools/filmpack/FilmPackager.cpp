/*
 * Rewrites an ASF film's header and copies the rest of the file, optionally encrypting the packet
 * range. PackFilm checks the options and key, reads the old header and hands it to
 * Packager::Header. Header splits it into raw objects, notes each stream and the maximum bit rate,
 * rebuilds the Header Extension and Extended Content Description, regenerates the Stream Bitrate
 * Properties and Content Encryption objects, and patches the file size. Packager holds the options
 * by reference, the result it fills and per-stream facts that later steps read. result.keyId must
 * be set before Header runs, because ContentEncryption writes it into the header.
 */
#include "tools/filmpack/FilmPackager.h"

#include <openssl/rand.h>

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <map>
#include <vector>

#include "platform/media/AsfFormat.h"
#include "platform/media/ContentCipher.h"

namespace filmpack {

using media::AttributeType;
using media::asf::Guid;
using media::asf::Reader;
using media::asf::Writer;
namespace asf = media::asf;

namespace {

// Marks the cipher of the Content Encryption object's secret data.
const char kSecretData[] = "KOVAL AES-128-CTR";

// One top-level or nested ASF object, kept byte for byte so that untouched objects can be copied
// unchanged.
struct RawObject {
    Guid id;
    QByteArray whole;  // identifier, size and body
    QByteArray Body() const { return whole.mid(asf::kObjectHeader); }
};

// Walks a run of objects, each a 16-byte GUID, a 64-bit total size and a body. It returns false on
// a size below the object header, for example 10 against 24, or on a size that runs past the span.
// The size check comes first so that the subtraction cannot wrap. Objects read before a failure
// stay appended to out.
bool SplitRaw(const QByteArray& span, std::vector<RawObject>& out) {
    Reader r(reinterpret_cast<const uint8_t*>(span.constData()), static_cast<size_t>(span.size()));
    while (r.Left() > 0) {
        const size_t at = r.Pos();
        const Guid id = r.G();
        const uint64_t size = r.U64();
        if (!r.Ok() || size < asf::kObjectHeader || size - asf::kObjectHeader > r.Left())
            return false;
        r.Skip(static_cast<size_t>(size - asf::kObjectHeader));
        out.push_back({id, span.mid(static_cast<qsizetype>(at), static_cast<qsizetype>(size))});
    }
    return r.Ok();
}

QByteArray RandomBytes(int n) {
    QByteArray b(n, '\0');
    // On failure it returns an empty array. PackFilm then sees a key that is not 16 bytes.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), n) != 1) return {};
    return b;
}

// The value bytes of an attribute; `inMetadata` stores BOOL as a WORD.
QByteArray ValueBytes(const PackAttribute& a, bool inMetadata) {
    Writer w;
    switch (a.type) {
        case AttributeType::String:
            return asf::Utf16z(a.text);
        case AttributeType::Binary:
            return a.bytes;
        case AttributeType::Bool:
            w.U(a.number ? 1 : 0, inMetadata ? 2 : 4);
            break;
        case AttributeType::Dword:
            w.U32(static_cast<uint32_t>(a.number));
            break;
        case AttributeType::Qword:
            w.U64(a.number);
            break;
        case AttributeType::Word:
            w.U16(static_cast<uint16_t>(a.number));
            break;
        case AttributeType::Guid:
            // A GUID value is cut or zero-padded to exactly 16 bytes.
            return a.bytes.leftJustified(16, '\0', true);
    }
    return w.out;
}

// An Extended Content Description entry as stored: name, type, value.
struct EcdEntry {
    QString name;
    uint16_t type = 0;
    QByteArray value;
};

// Entries are a name length and a UTF-16 name, a type, and a value length and a value. An entry
// cut short by the end of the body is dropped, and reading stops there.
std::vector<EcdEntry> ReadEcd(const QByteArray& body) {
    std::vector<EcdEntry> out;
    Reader r(reinterpret_cast<const uint8_t*>(body.constData()), static_cast<size_t>(body.size()));
    const uint16_t count = r.U16();
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        EcdEntry e;
        e.name = asf::FromUtf16(r.Bytes(r.U16()));
        e.type = r.U16();
        e.value = r.Bytes(r.U16());
        if (r.Ok()) out.push_back(e);
    }
    return out;
}

// The entry count and every length are 16-bit. WriteEcd returns the whole object, header included,
// ready to go into the header's parts.
QByteArray WriteEcd(const std::vector<EcdEntry>& entries) {
    Writer w;
    w.U16(static_cast<uint16_t>(entries.size()));
    for (const EcdEntry& e : entries) {
        const QByteArray name = asf::Utf16z(e.name);
        w.U16(static_cast<uint16_t>(name.size()));
        w.Bytes(name);
        w.U16(e.type);
        w.U16(static_cast<uint16_t>(e.value.size()));
        w.Bytes(e.value);
    }
    Writer o;
    o.Object(asf::kExtendedContentDescription, w.out);
    return o.out;
}

// What the packager learns of each stream from the input header.
struct StreamInfo {
    bool audio = false;
    bool video = false;
    uint32_t formatBitrate = 0;  // audio: average bytes per second * 8
};

// Collects what Header learns and what it builds. opt must outlive the Packager. streams is keyed
// by the 7-bit stream number. maxBitrate stays 0 if File Properties is too short.
class Packager {
public:
    const PackOptions& opt;
    PackResult result;
    std::map<int, StreamInfo> streams;
    uint32_t maxBitrate = 0;

    explicit Packager(const PackOptions& o) : opt(o) {}

    // Returns false so that callers can write return Error(...).
    bool Error(const QString& text) {
        result.ok = false;
        result.error = text;
        return false;
    }

    void NoteStream(const QByteArray& body) {
        Reader r(reinterpret_cast<const uint8_t*>(body.constData()),
                 static_cast<size_t>(body.size()));
        // The Stream Properties body is read in this order: the stream type GUID, then the
        // error-correction GUID and time offset (skipped), the type-specific length, the
        // error-correction length (skipped), the flags whose low 7 bits are the stream number, and
        // a reserved field. After that comes the audio format.
        const Guid type = r.G();
        r.Skip(16 + 8);
        const uint32_t typeSpecific = r.U32();
        r.Skip(4);
        const int number = r.U16() & 0x7F;
        r.Skip(4);
        StreamInfo s;
        s.audio = type == asf::kAudioMedia;
        s.video = type == asf::kVideoMedia;
        // WAVEFORMATEX puts the average bytes per second at offset 8, so at least 12 bytes are
        // needed to read it.
        if (s.audio && typeSpecific >= 12) {
            r.Skip(8);
            s.formatBitrate = r.U32() * 8;
        }
        // A truncated body leaves the stream unrecorded.
        if (r.Ok()) streams[number] = s;
    }

    // An ESP figure above zero wins, then an audio stream's format rate. Any other stream gets an
    // equal share of what the maximum leaves. Example: maximum 1,000,000, one audio stream at
    // 128,000 and one video stream without a figure gives 872,000. The share is 0 when nothing is
    // left.
    uint32_t AverageBitrate(int number, const std::map<int, uint32_t>& espBitrates) const {
        const auto esp = espBitrates.find(number);
        if (esp != espBitrates.end() && esp->second > 0) return esp->second;
        const StreamInfo& s = streams.at(number);
        if (s.audio) return s.formatBitrate;
        // The rest of the maximum bit rate, shared by the streams without a figure.
        uint64_t known = 0;
        int unknown = 0;
        for (const auto& [n, other] : streams) {
            const auto e = espBitrates.find(n);
            if (e != espBitrates.end() && e->second > 0)
                known += e->second;
            else if (other.audio)
                known += other.formatBitrate;
            else
                ++unknown;
        }
        return unknown > 0 && maxBitrate > known
                   ? static_cast<uint32_t>((maxBitrate - known) / unknown)
                   : 0;
    }

    // A minimal Extended Stream Properties object for a stream that had none.
    QByteArray NewEsp(int number, uint16_t language) const {
        Writer w;
        w.U64(0);  // start time
        w.U64(0);  // end time
        // The format bit rate is 0 for a stream that is not audio.
        const uint32_t bitrate = streams.at(number).formatBitrate;
        w.U32(bitrate);
        w.U32(5000);  // buffer size (ms)
        w.U32(0);
        w.U32(bitrate);
        w.U32(5000);
        w.U32(0);
        w.U32(0);  // maximum object size
        w.U32(2);  // flags: seekable
        w.U16(static_cast<uint16_t>(number));
        w.U16(language);
        w.U64(0);  // average time per frame
        w.U16(0);  // stream names
        w.U16(0);  // payload extension systems
        Writer o;
        o.Object(asf::kExtendedStreamProperties, w.out);
        return o.out;
    }

    // Rebuilds the Header Extension: Language List with the full tags, every
    // Extended Stream Properties pointing at them, GUID attributes in a Metadata
    // Library. Fills the ESP bit rates it finds.
    bool Extension(const QByteArray& whole, std::map<int, uint32_t>& espBitrates, QByteArray& out) {
        // The body after the object header is a reserved GUID, a reserved 16-bit field and a
        // 32-bit inner data size, which must match the bytes that remain.
        Reader r(reinterpret_cast<const uint8_t*>(whole.constData()),
                 static_cast<size_t>(whole.size()));
        r.Skip(asf::kObjectHeader);
        const Guid reserved1 = r.G();
        const uint16_t reserved2 = r.U16();
        const uint32_t dataSize = r.U32();
        if (!r.Ok() || dataSize != r.Left())
            return Error(QStringLiteral("damaged Header Extension"));
        std::vector<RawObject> inner;
        if (!SplitRaw(whole.mid(asf::kExtensionPreamble), inner))
            return Error(QStringLiteral("damaged Header Extension objects"));

        // The old language tags, kept so that an ESP's old index can be turned back into a tag and
        // then re-indexed in the new list.
        QStringList oldLanguages;
        for (const RawObject& o : inner) {
            if (o.id != asf::kLanguageList) continue;
            const QByteArray body = o.Body();
            Reader l(reinterpret_cast<const uint8_t*>(body.constData()),
                     static_cast<size_t>(body.size()));
            const uint16_t n = l.U16();
            for (uint32_t i = 0; i < n && l.Ok(); ++i)
                oldLanguages << asf::FromUtf16(l.Bytes(l.U8()));
        }
        QStringList languages;
        // Adds a tag once and returns its position, so that streams sharing a tag share an index.
        auto indexOf = [&languages](const QString& tag) {
            qsizetype i = languages.indexOf(tag);
            if (i < 0) {
                languages << tag;
                i = languages.size() - 1;
            }
            return static_cast<uint16_t>(i);
        };

        std::vector<QByteArray> kept;
        std::map<int, bool> haveEsp;
        for (const RawObject& o : inner) {
            if (o.id == asf::kLanguageList) continue;
            // With GUID attributes, the old Metadata Library is replaced by the one built below.
            if (o.id == asf::kMetadataLibrary && HasGuidAttributes()) continue;
            if (o.id == asf::kExtendedStreamProperties) {
                QByteArray esp = o.whole;
                if (esp.size() < static_cast<qsizetype>(asf::kObjectHeader + 64))
                    return Error(QStringLiteral("damaged Extended Stream Properties"));
                char* p = esp.data() + asf::kObjectHeader;
                // In the 64-byte fixed part of the ESP body, the data bit rate sits at offset 16,
                // the stream number at 48 and the language index at 50.
                Reader e(reinterpret_cast<const uint8_t*>(p), 64);
                e.Skip(16);
                const uint32_t bitrate = e.U32();
                e.Skip(28);
                const int number = e.U16() & 0x7F;
                const uint16_t oldIndex = e.U16();
                espBitrates[number] = bitrate;
                haveEsp[number] = true;
                // A language from the options beats the stream's old one. 0xFFFF leaves the index
                // bytes as they were.
                uint16_t index = 0xFFFF;
                if (opt.languages.contains(number))
                    index = indexOf(opt.languages.value(number));
                else if (oldIndex < oldLanguages.size())
                    index = indexOf(oldLanguages[oldIndex]);
                if (index != 0xFFFF) {
                    // The index is written little-endian into the copy, not into the raw object.
                    p[50] = static_cast<char>(index & 0xFF);
                    p[51] = static_cast<char>(index >> 8);
                }
                kept.push_back(esp);
                continue;
            }
            kept.push_back(o.whole);
        }
        for (auto it = opt.languages.begin(); it != opt.languages.end(); ++it) {
            // Every stream named in the language options must exist in the header. A stream
            // without an ESP gets a new one that carries its tag.
            if (!streams.count(it.key()))
                return Error(QStringLiteral("no stream %1 for a language").arg(it.key()));
            if (!haveEsp[it.key()]) kept.push_back(NewEsp(it.key(), indexOf(it.value())));
        }

        Writer list;
        list.U16(static_cast<uint16_t>(languages.size()));
        for (const QString& tag : languages) {
            const QByteArray t = asf::Utf16z(tag);
            // The tag length, including its terminator, must fit the 8-bit length field.
            if (t.size() > 255) return Error(QStringLiteral("language tag too long: %1").arg(tag));
            list.U8(static_cast<uint8_t>(t.size()));
            list.Bytes(t);
        }
        Writer data;
        // The Language List goes first so that the indexes written above refer to it.
        if (!languages.isEmpty()) data.Object(asf::kLanguageList, list.out);
        for (const QByteArray& k : kept) data.Bytes(k);
        if (HasGuidAttributes()) {
            Writer lib;
            int n = 0;
            for (const PackAttribute& a : opt.attributes) n += a.type == AttributeType::Guid;
            lib.U16(static_cast<uint16_t>(n));
            for (const PackAttribute& a : opt.attributes) {
                if (a.type != AttributeType::Guid) continue;
                const QByteArray name = asf::Utf16z(a.name);
                const QByteArray value = ValueBytes(a, true);
                // Each record starts with a language index of 0 and a stream number of 0, then the
                // name length, type, 32-bit value length, name and value.
                lib.U16(0);
                lib.U16(0);
                lib.U16(static_cast<uint16_t>(name.size()));
                lib.U16(static_cast<uint16_t>(a.type));
                lib.U32(static_cast<uint32_t>(value.size()));
                lib.Bytes(name);
                lib.Bytes(value);
            }
            data.Object(asf::kMetadataLibrary, lib.out);
        }
        Writer body;
        // The reserved fields are copied back, and the data size is recomputed from the rebuilt
        // objects.
        body.G(reserved1);
        body.U16(reserved2);
        body.U32(static_cast<uint32_t>(data.out.size()));
        body.Bytes(data.out);
        Writer o;
        o.Object(asf::kHeaderExtension, body.out);
        out = o.out;
        return true;
    }

    bool HasGuidAttributes() const {
        return std::any_of(opt.attributes.begin(), opt.attributes.end(),
                           [](const PackAttribute& a) { return a.type == AttributeType::Guid; });
    }

    QByteArray ContentEncryption() const {
        Writer w;
        auto field = [&w](const QByteArray& b) {
            w.U32(static_cast<uint32_t>(b.size()));
            w.Bytes(b);
        };
        field(QByteArray(kSecretData));
        field(QByteArray("DRM", 4));
        QByteArray keyId = result.keyId.toLatin1();
        keyId.append('\0');
        field(keyId);
        QByteArray url = opt.licenceUrl.toLatin1();
        url.append('\0');
        field(url);
        Writer o;
        o.Object(asf::kContentEncryption, w.out);
        return o.out;
    }

    // Builds the new header from the old one. fileRest: bytes after the old header.
    bool Header(const QByteArray& oldHeader, uint64_t fileRest, QByteArray& out) {
        std::vector<RawObject> objects;
        // Header objects start after the header preamble: GUID, size, object count and two
        // reserved bytes.
        if (!SplitRaw(oldHeader.mid(asf::kHeaderPreamble), objects))
            return Error(QStringLiteral("damaged header objects"));
        for (const RawObject& o : objects) {
            if (o.id == asf::kStreamProperties) NoteStream(o.Body());
            // The maximum bit rate is at offset 100 of File Properties, which is 76 bytes into its
            // body.
            if (o.id == asf::kFileProperties && o.whole.size() >= 104) {
                Reader r(reinterpret_cast<const uint8_t*>(o.whole.constData()) + 100, 4);
                maxBitrate = r.U32();
            }
        }
        if (streams.empty()) return Error(QStringLiteral("the film has no stream"));

        std::map<int, uint32_t> espBitrates;
        QByteArray extension;
        bool haveExtension = false, haveEcd = false;
        std::vector<QByteArray> parts;
        int fileProperties = -1, lastStream = -1;
        for (const RawObject& o : objects) {
            // These three are dropped here and regenerated below from the options and the bit
            // rates worked out.
            if (o.id == asf::kContentEncryption || o.id == asf::kExtendedContentEncryption ||
                o.id == asf::kStreamBitrateProperties)
                continue;
            if (o.id == asf::kHeaderExtension) {
                if (haveExtension) return Error(QStringLiteral("two Header Extension objects"));
                haveExtension = true;
                if (!Extension(o.whole, espBitrates, extension)) return false;
                parts.push_back(extension);
                continue;
            }
            if (o.id == asf::kExtendedContentDescription) {
                haveEcd = true;
                parts.push_back(MergeEcd(o.Body()));
                continue;
            }
            // lastStream records where the last Stream Properties object sits among the parts.
            // fileProperties only tells whether one was seen.
            if (o.id == asf::kFileProperties) fileProperties = static_cast<int>(parts.size());
            if (o.id == asf::kStreamProperties) lastStream = static_cast<int>(parts.size());
            parts.push_back(o.whole);
        }
        if (fileProperties < 0) return Error(QStringLiteral("no File Properties object"));
        if (!haveExtension) {
            if (!opt.languages.isEmpty() || HasGuidAttributes())
                return Error(QStringLiteral("the film has no Header Extension to hold languages"));
        }
        // A missing ECD is made from an empty body, a zero count, when some attribute belongs in
        // it.
        if (!haveEcd &&
            std::any_of(opt.attributes.begin(), opt.attributes.end(),
                        [](const PackAttribute& a) { return a.type != AttributeType::Guid; }))
            parts.push_back(MergeEcd(QByteArray(2, '\0')));

        // Stream Bitrate Properties after the last Stream Properties object.
        Writer sbp;
        sbp.U16(static_cast<uint16_t>(streams.size()));
        for (const auto& [number, info] : streams) {
            sbp.U16(static_cast<uint16_t>(number));
            sbp.U32(AverageBitrate(number, espBitrates));
        }
        Writer sbpObject;
        sbpObject.Object(asf::kStreamBitrateProperties, sbp.out);
        // The Stream Bitrate Properties object goes right after the last Stream Properties object,
        // or at the end if there is none. lastStream is still valid here because nothing has been
        // inserted before it yet.
        parts.insert(
            parts.begin() + (lastStream >= 0 ? lastStream + 1 : static_cast<int>(parts.size())),
            sbpObject.out);
        // The Content Encryption object first, as the files of the service have it.
        if (opt.protect) parts.insert(parts.begin(), ContentEncryption());

        // The total is the 30-byte preamble plus every part. It is checked before the header is
        // built.
        uint64_t headerSize = asf::kHeaderPreamble;
        for (const QByteArray& p : parts) headerSize += static_cast<uint64_t>(p.size());
        if (headerSize > media::kMaxHeaderBytes)
            return Error(QStringLiteral("the new header would be over %1 bytes")
                             .arg(media::kMaxHeaderBytes));
        Writer h;
        h.G(asf::kHeaderObject);
        h.U64(headerSize);
        h.U32(static_cast<uint32_t>(parts.size()));
        h.U8(1);
        h.U8(2);
        for (const QByteArray& p : parts) h.Bytes(p);
        out = h.out;
        // File Properties: the new file size.
        qsizetype at = asf::kHeaderPreamble;
        // The File Properties offset is found by GUID, because the inserts above shift indexes
        // recorded earlier.
        for (int i = 0; i < static_cast<int>(parts.size()); ++i) {
            if (parts[i].mid(0, 16) ==
                QByteArray(reinterpret_cast<const char*>(asf::kFileProperties.b.data()), 16))
                break;
            at += parts[i].size();
        }
        Writer size;
        // The file size is the new header plus the unchanged bytes after it. It sits 16 bytes into
        // the File Properties body, after the file ID.
        size.U64(headerSize + fileRest);
        out.replace(at + asf::kObjectHeader + 16, 8, size.out);
        return true;
    }

    // Each non-GUID attribute replaces every entry of the same name and is appended at the end.
    // With two attributes of the same name, the later one wins, because it also removes the one
    // added before it.
    QByteArray MergeEcd(const QByteArray& body) const {
        std::vector<EcdEntry> entries = ReadEcd(body);
        for (const PackAttribute& a : opt.attributes) {
            if (a.type == AttributeType::Guid) continue;
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&a](const EcdEntry& e) { return e.name == a.name; }),
                          entries.end());
            entries.push_back({a.name, static_cast<uint16_t>(a.type), ValueBytes(a, false)});
        }
        return WriteEcd(entries);
    }
};

}  // namespace

PackResult PackFilm(const QString& input, const QString& output, const PackOptions& options) {
    Packager p(options);
    // Checks that do not need the file come before any input is read.
    if (options.encrypt && !options.protect) {
        p.Error(QStringLiteral("encrypted films need the protection object"));
        return p.result;
    }
    p.result.keyId =
        options.keyId.isEmpty() ? QString::fromLatin1(RandomBytes(16).toHex()) : options.keyId;
    p.result.key = options.key.isEmpty() ? RandomBytes(16) : options.key;
    if (p.result.key.size() != 16) {
        p.Error(QStringLiteral("the content key must be 16 bytes"));
        return p.result;
    }
    // The key id is written into the Content Encryption object as Latin-1 text with a terminator,
    // so only characters from 0x21 to 0x7E are accepted.
    for (QChar c : p.result.keyId)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E) {
            p.Error(QStringLiteral("the key id must be printable ASCII"));
            return p.result;
        }

    media::AsfHeader header;
    const media::AsfResult parsed = media::ReadAsfHeader(input, header);
    if (!parsed.ok()) {
        p.Error(parsed.text);
        return p.result;
    }
    QFile in(input);
    if (!in.open(QIODevice::ReadOnly)) {
        p.Error(QStringLiteral("cannot open %1: %2").arg(input, in.errorString()));
        return p.result;
    }
    const QByteArray oldHeader = in.read(static_cast<qint64>(header.headerSize));
    // The size of what follows the header, used to patch the new file size.
    const uint64_t rest = static_cast<uint64_t>(in.size()) - header.headerSize;
    QByteArray newHeader;
    if (oldHeader.size() != static_cast<qsizetype>(header.headerSize)) {
        p.Error(QStringLiteral("cannot read the header of %1").arg(input));
        return p.result;
    }
    if (!p.Header(oldHeader, rest, newHeader)) return p.result;

    media::ContentCipher cipher;
    if (options.encrypt && !cipher.SetKey(p.result.key)) {
        p.Error(QStringLiteral("the cipher cannot be set up"));
        return p.result;
    }
    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly)) {
        p.Error(QStringLiteral("cannot write %1: %2").arg(output, out.errorString()));
        return p.result;
    }
    out.write(newHeader);
    // The packets sit at the same distance from the header's end in both files.
    const uint64_t dataFrom = header.dataOffset, dataTo = header.dataEnd;
    // Everything after the old header is copied in 1 MiB chunks.
    QByteArray chunk(1 << 20, '\0');
    uint64_t pos = header.headerSize;
    for (;;) {
        const qint64 n = in.read(chunk.data(), chunk.size());
        if (n < 0) {
            out.cancelWriting();
            p.Error(QStringLiteral("cannot read %1: %2").arg(input, in.errorString()));
            return p.result;
        }
        if (n == 0) break;
        if (options.encrypt) {
            // Only the overlap of this chunk with the packet range is encrypted. Its counter
            // offset is measured from the start of the packets. Example: pos 5,000, packets from
            // 5,050, gives chunk offset 50 and counter offset 0.
            const uint64_t from = std::max(pos, dataFrom),
                           to = std::min(pos + static_cast<uint64_t>(n), dataTo);
            if (from < to)
                cipher.Apply(from - dataFrom, chunk.data() + (from - pos),
                             static_cast<size_t>(to - from));
        }
        // A short write stops the copy, and commit then reports the error instead of replacing the
        // output.
        if (out.write(chunk.constData(), n) != n) break;
        pos += static_cast<uint64_t>(n);
    }
    if (!out.commit()) {
        p.Error(QStringLiteral("cannot write %1: %2").arg(output, out.errorString()));
        return p.result;
    }
    p.result.ok = true;
    // The result reports a key id only if the film carries one, and a key only if the packets were
    // encrypted.
    if (!options.protect) p.result.keyId.clear();
    if (!options.encrypt) p.result.key.clear();
    return p.result;
}

}  // namespace filmpack
