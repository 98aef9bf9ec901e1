/*
 * Tests the ASF header reader and parser against packaged test films on disk, against ffprobe's
 * JSON view of the same film, and against a small header built by hand and broken in one way at a
 * time. Tests that need films call REQUIRE_FILMS first and take them from SharedFilms. BuildHeader
 * turns a HeaderLayout into bytes, and each non-default field breaks exactly one rule.
 * ParseAsfHeader must then refuse every such variant with kMediaFormatError and leave the
 * AsfHeader empty. Each hostile variant is parsed from a buffer of its exact size.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <functional>

#include "platform/SystemError.h"
#include "platform/media/AsfFormat.h"
#include "platform/media/AsfHeader.h"
#include "tests/media/MediaTestSupport.h"

using media::AsfHeader;
using media::AttributeType;
using media::StreamType;
namespace asf = media::asf;

// The encrypted shared film must read back with its three streams, the packager's language tags,
// its protection fields and every typed attribute exactly as they were written.
TEST(AsfHeaderTest, ReadsWhatThePackagerWrote) {
    REQUIRE_FILMS();
    const TestFilm& film = mediatest::SharedFilms().encrypted;
    AsfHeader h;
    const media::AsfResult r = media::ReadAsfHeader(film.path, h);
    ASSERT_TRUE(r.ok()) << qPrintable(r.text);

    ASSERT_EQ(h.streams.size(), 3);
    EXPECT_EQ(h.streams[0].number, 1);
    EXPECT_EQ(h.streams[0].type, StreamType::Video);
    EXPECT_EQ(h.streams[1].type, StreamType::Audio);
    EXPECT_EQ(h.streams[2].type, StreamType::Audio);
    // AudioLanguages holds one entry per audio stream, in stream order: two entries here for
    // streams 2 and 3, with the video stream left out.
    EXPECT_EQ(h.AudioLanguages(), QStringList({QStringLiteral("fr-fr"), QStringLiteral("en-us")}));
    EXPECT_EQ(h.VideoSize(), QSize(160, 120));
    for (const media::AsfStream& s : h.streams) EXPECT_GT(s.averageBitrate, 0u) << s.number;

    EXPECT_TRUE(h.protection.present);
    EXPECT_EQ(h.protection.protectionType, QStringLiteral("DRM"));
    EXPECT_EQ(h.protection.keyId, mediatest::kKeyId);
    EXPECT_EQ(h.protection.licenceUrl, QStringLiteral("http://127.0.0.1:9/licence?film=1"));
    // The film records the key id and key it was packaged with, and both must equal the shared
    // test constants.
    EXPECT_EQ(film.keyId, mediatest::kKeyId);
    EXPECT_EQ(film.key, mediatest::kKey);

    // Duration and Bitrate come first among the attributes, ahead of those from the header's
    // descriptors. FileSize must equal the size of the file on disk.
    ASSERT_GE(h.attributes.size(), 3);
    EXPECT_EQ(h.attributes[0].name, QStringLiteral("Duration"));
    EXPECT_EQ(h.attributes[0].type, AttributeType::Qword);
    EXPECT_EQ(h.attributes[1].name, QStringLiteral("Bitrate"));
    EXPECT_EQ(h.attributes[1].type, AttributeType::Dword);
    EXPECT_GT(h.attributes[1].number, 0u);
    ASSERT_NE(h.Attribute(QStringLiteral("FileSize")), nullptr);
    EXPECT_EQ(h.Attribute(QStringLiteral("FileSize"))->number,
              static_cast<uint64_t>(QFileInfo(film.path).size()));
    // Each typed attribute the packager was asked to write must come back with the same type and
    // with identical text, number and bytes fields.
    for (const filmpack::PackAttribute& want : mediatest::TypedAttributes()) {
        const media::AsfAttribute* got = h.Attribute(want.name);
        ASSERT_NE(got, nullptr) << qPrintable(want.name);
        EXPECT_EQ(got->type, want.type) << qPrintable(want.name);
        EXPECT_EQ(got->text, want.text) << qPrintable(want.name);
        EXPECT_EQ(got->number, want.number) << qPrintable(want.name);
        EXPECT_EQ(got->bytes, want.bytes) << qPrintable(want.name);
    }
    // Attribute returns nullptr for a name that is not in the header.
    EXPECT_EQ(h.Attribute(QStringLiteral("Absent")), nullptr);

    // The data packets: from the header's end to the index, whole packets.
    EXPECT_EQ(h.dataOffset, h.headerSize + asf::kDataPreamble);
    ASSERT_GT(h.packetSize, 0u);
    // The span from dataOffset to dataEnd must be a whole number of packets, with no partial
    // packet at the end.
    EXPECT_EQ((h.dataEnd - h.dataOffset) % h.packetSize, 0u);
    // dataEnd never runs past the file; anything after it, such as the index, lies inside the
    // file.
    EXPECT_LE(h.dataEnd, static_cast<uint64_t>(QFileInfo(film.path).size()));
}

// Uses the clear film and is skipped when Probe returns an empty object, which is how a missing
// ffprobe shows up.
TEST(AsfHeaderTest, AgreesWithFfprobe) {
    REQUIRE_FILMS();
    const TestFilm& film = mediatest::SharedFilms().clear;
    const QJsonObject probe = mediatest::Probe(film.path);
    if (probe.isEmpty()) GTEST_SKIP() << "ffprobe not available";
    AsfHeader h;
    ASSERT_TRUE(media::ReadAsfHeader(film.path, h).ok());

    const QJsonArray streams = probe.value(QStringLiteral("streams")).toArray();
    // The reader must list the streams in the same order as ffprobe, so that the loop can compare
    // them by index.
    ASSERT_EQ(streams.size(), h.streams.size());
    for (int i = 0; i < streams.size(); ++i) {
        const QJsonObject s = streams[i].toObject();
        const QString type = s.value(QStringLiteral("codec_type")).toString();
        // Any stream type other than Video is expected to be "audio" in ffprobe's output.
        EXPECT_EQ(type, h.streams[i].type == StreamType::Video ? QStringLiteral("video")
                                                               : QStringLiteral("audio"));
        if (type == QLatin1String("video")) {
            EXPECT_EQ(s.value(QStringLiteral("width")).toInt(), h.streams[i].width);
            EXPECT_EQ(s.value(QStringLiteral("height")).toInt(), h.streams[i].height);
        }
    }
    // ffprobe reads the tags back as three-letter codes of the same languages.
    EXPECT_EQ(streams[1]
                  .toObject()
                  .value(QStringLiteral("tags"))
                  .toObject()
                  .value(QStringLiteral("language")),
              QStringLiteral("fre"));
    EXPECT_EQ(streams[2]
                  .toObject()
                  .value(QStringLiteral("tags"))
                  .toObject()
                  .value(QStringLiteral("language")),
              QStringLiteral("eng"));
    // ffprobe exposes the content encryption fields as format tags, and these must match what the
    // reader found.
    const QJsonObject format = probe.value(QStringLiteral("format")).toObject();
    const QJsonObject tags = format.value(QStringLiteral("tags")).toObject();
    EXPECT_EQ(tags.value(QStringLiteral("ASF_Protection_Type")).toString(), QStringLiteral("DRM"));
    EXPECT_EQ(tags.value(QStringLiteral("ASF_Key_ID")).toString(), h.protection.keyId);
    EXPECT_EQ(tags.value(QStringLiteral("ASF_License_URL")).toString(), h.protection.licenceUrl);
    // A non-ASCII genre checks that descriptor text is decoded to the same characters that ffprobe
    // shows.
    EXPECT_EQ(tags.value(QStringLiteral("genre")).toString(), QStringLiteral("Comédie"));
    EXPECT_EQ(format.value(QStringLiteral("size")).toString().toULongLong(),
              h.Attribute(QStringLiteral("FileSize"))->number);
    // Both take the play duration less the preroll as the streams' length.
    const double seconds =
        streams[0].toObject().value(QStringLiteral("duration")).toString().toDouble();
    // Duration is counted in 100 ns units, so dividing by 1e7 gives seconds. The two values must
    // agree within 10 ms.
    EXPECT_NEAR(static_cast<double>(h.Attribute(QStringLiteral("Duration"))->number) / 1e7, seconds,
                0.01);
}

// Each case packages a fresh one-second unprotected film. ffmpegLanguages chooses whether ffmpeg
// writes its own tags first, and an empty QString means no tag for that stream, which must read
// back as empty.
TEST(AsfHeaderTest, RewritesFfmpegTagsAndLeavesUntaggedStreamsEmpty) {
    struct Case {
        QStringList languages;
        bool ffmpegLanguages;
    };
    const Case cases[] = {
        {{QStringLiteral("fr-fr"), QStringLiteral("en-us")},
         true},                                         // ffmpeg's own "fr"/"en" replaced
        {{QStringLiteral("nl-be"), QString()}, true},   // second stream without a tag
        {{QString(), QStringLiteral("es-es")}, false},  // packager adds the stream properties
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        TestFilmOptions o;
        o.seconds = 1;
        o.languages = c.languages;
        o.ffmpegLanguages = c.ffmpegLanguages;
        o.protect = false;
        TestFilm film;
        QString why;
        // If the film cannot be made, the test is skipped and the reason is reported.
        if (!MakeTestFilm(dir.path(), o, film, &why)) GTEST_SKIP() << qPrintable(why);
        AsfHeader h;
        ASSERT_TRUE(media::ReadAsfHeader(film.path, h).ok());
        EXPECT_EQ(h.AudioLanguages(), c.languages);
        // With protect off, there is no protection header and no key or key id is recorded.
        EXPECT_FALSE(h.protection.present);
        EXPECT_TRUE(film.keyId.isEmpty());
        EXPECT_TRUE(film.key.isEmpty());
    }
}

// A missing path must report the operating system's ENOENT result rather than a format error.
TEST(AsfHeaderTest, ReportsOperatingSystemErrors) {
    AsfHeader h;
    const media::AsfResult r = media::ReadAsfHeader(QStringLiteral("/nonexistent/film.wmv"), h);
    EXPECT_EQ(r.code, platform::ResultFromErrno(ENOENT));
    EXPECT_FALSE(r.ok());
}

// A small well-formed header (file properties, two streams, header extension with
// a language list, extended stream properties and metadata, extended content
// description, content encryption) and Data Object preamble, with hooks to break it.
struct HeaderLayout {
    // Added to the true number of objects written, so that the header's object count lies.
    uint32_t objectCountDelta = 0;
    // Added to the computed header size.
    uint64_t headerSizeDelta = 0;
    uint64_t headerSizeOverride = 0;  // when not 0: the size written
    // 104 is the 24-byte object header (16-byte GUID plus 8-byte size) plus the 80 bytes of data
    // written: 16 + 6×8 + 4×4.
    uint64_t fileProps = 104;         // object size
    // The defaults are equal and nonzero. The hostile cases show that the parser refuses sizes
    // that differ and a size of zero.
    uint32_t minPacket = 3200, maxPacket = 3200;
    uint32_t extensionDataDelta = 0;  // added to the extension's data size
    uint16_t languageCount = 1;
    // Matches the 12 bytes written for "fr-fr": five characters plus a terminator, at two bytes
    // each.
    uint8_t languageLength = 12;
    uint16_t ecdCount = 1;
    uint16_t ecdType = 3;  // DWORD
    // Matches the four value bytes written for the DWORD.
    uint16_t ecdValueLength = 4;
    // 11 is the length of the type-specific data as written: 4 + 4 + 1 + 2 bytes.
    uint32_t typeSpecificLength = 11;
    int secondStreamNumber = 2;
    // Matches the four bytes written for "abc" with its terminating NUL.
    uint32_t keyIdLength = 4;
    bool zeroSizedObject = false;
    // 50 bytes of Data Object preamble (16 + 8 + 26) plus one 3200-byte packet.
    uint64_t dataSize = 50 + 3200;
    bool badDataGuid = false;
    // The number of stream names claimed. None are ever written, so any nonzero count overruns the
    // object.
    uint16_t espNameCount = 0;
};

// Writes the header's child objects in a fixed order and counts them. It then writes the Header
// Object's GUID, size, count and two bytes, and ends with a Data Object preamble that has no
// packets. Because the layout's fields are applied here, the size and count can be made to lie
// while everything else stays well formed.
QByteArray BuildHeader(const HeaderLayout& s) {
    asf::Writer objects;
    uint32_t count = 0;
    {
        asf::Writer fp;
        fp.Bytes(QByteArray(16, 'F'));
        fp.U64(0);        // file size
        fp.U64(0);        // creation
        fp.U64(1);        // packets
        // The play duration is 3,000,000 units of 100 ns. After the 100 ms preroll (1,000,000
        // units) is taken off, Duration reads as 2,000,000.
        fp.U64(3000000);  // play duration
        fp.U64(0);
        fp.U64(100);  // preroll ms
        fp.U32(2);
        fp.U32(s.minPacket);
        fp.U32(s.maxPacket);
        fp.U32(64000);
        // The File Properties object is written by hand rather than through Object, so that
        // s.fileProps can misstate its size.
        objects.G(asf::kFileProperties);
        objects.U64(s.fileProps);
        objects.Bytes(fp.out);
        ++count;
    }
    auto stream = [&](const asf::Guid& type, int number) {
        asf::Writer sp;
        sp.G(type);
        sp.Bytes(QByteArray(16, 'E'));
        sp.U64(0);
        sp.U32(s.typeSpecificLength);
        sp.U32(0);
        sp.U16(static_cast<uint16_t>(number));
        sp.U32(0);
        asf::Writer ts;
        ts.U32(320);
        ts.U32(240);
        ts.U8(2);
        ts.U16(0);
        // Writes only the first typeSpecificLength bytes when that length is under 11. A larger
        // length still writes all 11, so the declared length overruns the object.
        sp.Bytes(ts.out.left(static_cast<qsizetype>(std::min<uint32_t>(s.typeSpecificLength, 11))));
        objects.Object(asf::kStreamProperties, sp.out);
        ++count;
    };
    stream(asf::kVideoMedia, 1);
    stream(asf::kAudioMedia, s.secondStreamNumber);
    // A padding object whose size is 0 is smaller than its own 24-byte object header.
    if (s.zeroSizedObject) {
        objects.G(asf::kPadding);
        objects.U64(0);
        ++count;
    }
    {
        asf::Writer inner;
        asf::Writer ll;
        ll.U16(s.languageCount);
        ll.U8(s.languageLength);
        ll.Bytes(asf::Utf16z(QStringLiteral("fr-fr")));
        inner.Object(asf::kLanguageList, ll.out);
        asf::Writer esp;
        esp.Bytes(QByteArray(48, '\0'));
        esp.U16(2);
        esp.U16(0);
        esp.U64(0);
        esp.U16(s.espNameCount);
        esp.U16(0);
        inner.Object(asf::kExtendedStreamProperties, esp.out);
        asf::Writer ext;
        ext.G(asf::kReserved1);
        ext.U16(6);
        // The extension's declared data size is the true inner length plus the delta. The hostile
        // cases use +10 and -30.
        ext.U32(static_cast<uint32_t>(inner.out.size()) + s.extensionDataDelta);
        ext.Bytes(inner.out);
        objects.Object(asf::kHeaderExtension, ext.out);
        ++count;
    }
    {
        asf::Writer ecd;
        ecd.U16(s.ecdCount);
        const QByteArray name = asf::Utf16z(QStringLiteral("WM/Year"));
        // The name length is in bytes and includes the terminator.
        ecd.U16(static_cast<uint16_t>(name.size()));
        ecd.Bytes(name);
        ecd.U16(s.ecdType);
        ecd.U16(s.ecdValueLength);
        // Four 0x07 bytes read as the DWORD 0x07070707.
        ecd.Bytes(QByteArray(4, '\x07'));
        objects.Object(asf::kExtendedContentDescription, ecd.out);
        ++count;
    }
    {
        asf::Writer ce;
        ce.U32(0);
        ce.U32(4);
        ce.Bytes(QByteArray("DRM", 4));
        ce.U32(s.keyIdLength);
        // Writes four bytes: "abc" and its NUL.
        ce.Bytes(QByteArray("abc", 4));
        ce.U32(1);
        ce.Bytes(QByteArray(1, '\0'));
        objects.Object(asf::kContentEncryption, ce.out);
        ++count;
    }
    asf::Writer h;
    h.G(asf::kHeaderObject);
    // A nonzero override replaces the whole computed size. Otherwise the size is the preamble plus
    // the objects plus headerSizeDelta.
    h.U64(s.headerSizeOverride ? s.headerSizeOverride
                               : asf::kHeaderPreamble + static_cast<uint64_t>(objects.out.size()) +
                                     s.headerSizeDelta);
    h.U32(count + s.objectCountDelta);
    h.U8(1);
    h.U8(2);
    h.Bytes(objects.out);
    // With badDataGuid, a padding GUID sits where the Data Object must follow.
    h.G(s.badDataGuid ? asf::kPadding : asf::kDataObject);
    h.U64(s.dataSize);
    // The remaining 26 bytes make up the 50-byte Data Object preamble.
    h.Bytes(QByteArray(16 + 8 + 2, '\0'));
    return h.out;
}

// The default layout must parse, and every field must decode to the worked values in the layout's
// comments.
TEST(AsfHeaderTest, WellFormedBuiltHeaderParses) {
    const QByteArray bytes = BuildHeader({});
    AsfHeader h;
    const media::AsfResult r =
        media::ParseAsfHeader(bytes.constData(), static_cast<size_t>(bytes.size()), h);
    ASSERT_TRUE(r.ok()) << qPrintable(r.text);
    EXPECT_EQ(h.AudioLanguages(), QStringList{QStringLiteral("fr-fr")});
    EXPECT_EQ(h.VideoSize(), QSize(320, 240));
    EXPECT_EQ(h.protection.keyId, QStringLiteral("abc"));
    // 3,000,000 minus 100 ms × 10,000 units per ms gives 2,000,000.
    EXPECT_EQ(h.Attribute(QStringLiteral("Duration"))->number, 3000000u - 100u * 10000u);
    EXPECT_EQ(h.Attribute(QStringLiteral("WM/Year"))->number, 0x07070707u);
    // dataSize is 3250; minus the 50-byte preamble, that leaves one 3200-byte packet.
    EXPECT_EQ(h.dataEnd, h.dataOffset + 3200);
}

// Each case changes one field of the default layout. Each must fail with kMediaFormatError and a
// non-empty message, and must leave no partial streams, attributes or protection behind.
TEST(AsfHeaderTest, HostileHeadersAreRefusedWithAFormatError) {
    struct Case {
        const char* what;
        std::function<void(HeaderLayout&)> change;
    };
    const Case cases[] = {
        {"object count too large", [](HeaderLayout& s) { s.objectCountDelta = 1; }},
        {"object count too small",
         [](HeaderLayout& s) { s.objectCountDelta = static_cast<uint32_t>(-1); }},
        {"object count huge", [](HeaderLayout& s) { s.objectCountDelta = 0x7FFFFFFF; }},
        {"header size past the end", [](HeaderLayout& s) { s.headerSizeDelta = 1000; }},
        {"header size over the limit",
         [](HeaderLayout& s) { s.headerSizeDelta = media::kMaxHeaderBytes; }},
        {"header size below its preamble", [](HeaderLayout& s) { s.headerSizeOverride = 20; }},
        {"object size past its container", [](HeaderLayout& s) { s.fileProps = 1u << 20; }},
        {"object size below its own header", [](HeaderLayout& s) { s.fileProps = 23; }},
        {"zero-sized object", [](HeaderLayout& s) { s.zeroSizedObject = true; }},
        {"object size huge", [](HeaderLayout& s) { s.fileProps = ~0ull; }},
        {"file properties cut short", [](HeaderLayout& s) { s.fileProps = 60; }},
        {"packet sizes differ", [](HeaderLayout& s) { s.minPacket = 100; }},
        {"packet size zero", [](HeaderLayout& s) { s.minPacket = s.maxPacket = 0; }},
        {"nested extension too long", [](HeaderLayout& s) { s.extensionDataDelta = 10; }},
        {"nested extension too short",
         [](HeaderLayout& s) { s.extensionDataDelta = static_cast<uint32_t>(-30); }},
        {"language count too large", [](HeaderLayout& s) { s.languageCount = 40; }},
        {"language length past its object", [](HeaderLayout& s) { s.languageLength = 200; }},
        {"stream names past their object", [](HeaderLayout& s) { s.espNameCount = 3; }},
        {"descriptor count too large", [](HeaderLayout& s) { s.ecdCount = 0xFFFF; }},
        {"descriptor value past its object", [](HeaderLayout& s) { s.ecdValueLength = 0x4000; }},
        {"unknown attribute type", [](HeaderLayout& s) { s.ecdType = 9; }},
        {"DWORD of the wrong length", [](HeaderLayout& s) { s.ecdValueLength = 3; }},
        {"type-specific data past its object",
         [](HeaderLayout& s) { s.typeSpecificLength = 5000; }},
        {"stream number 0", [](HeaderLayout& s) { s.secondStreamNumber = 0; }},
        {"stream described twice", [](HeaderLayout& s) { s.secondStreamNumber = 1; }},
        {"key id length past its object", [](HeaderLayout& s) { s.keyIdLength = 0xFFFFFFF0u; }},
        {"Data Object missing", [](HeaderLayout& s) { s.badDataGuid = true; }},
        {"Data Object shorter than its preamble", [](HeaderLayout& s) { s.dataSize = 10; }},
        {"Data Object size wraps", [](HeaderLayout& s) { s.dataSize = ~0ull - 5; }},
    };
    for (const Case& c : cases) {
        HeaderLayout layout;
        c.change(layout);
        const QByteArray bytes = BuildHeader(layout);
        AsfHeader h;
        // A copy in a buffer of its exact size, so any read past it is caught by ASan.
        std::vector<char> exact(bytes.begin(), bytes.end());
        const media::AsfResult r = media::ParseAsfHeader(exact.data(), exact.size(), h);
        EXPECT_EQ(r.code, media::kMediaFormatError) << c.what;
        EXPECT_FALSE(r.text.isEmpty()) << c.what;
        // On failure, nothing parsed before the fault may remain in the AsfHeader.
        EXPECT_TRUE(h.streams.isEmpty() && h.attributes.isEmpty() && !h.protection.present)
            << c.what;
    }
}

// Every prefix of a real header that is shorter than headerSize must be refused as a format error,
// starting with the empty prefix.
TEST(AsfHeaderTest, EveryTruncationOfARealHeaderIsRefused) {
    REQUIRE_FILMS();
    const QByteArray file = mediatest::ReadAll(mediatest::SharedFilms().encrypted.path);
    AsfHeader full;
    ASSERT_TRUE(
        media::ParseAsfHeader(file.constData(), static_cast<size_t>(file.size()), full).ok());
    for (uint64_t n = 0; n < full.headerSize; ++n) {
        // An exact-size copy, so that any read past the cut is caught.
        std::vector<char> cut(file.begin(), file.begin() + static_cast<qsizetype>(n));
        AsfHeader h;
        const media::AsfResult r = media::ParseAsfHeader(cut.data(), cut.size(), h);
        ASSERT_EQ(r.code, media::kMediaFormatError) << n;
    }
    // Not ASF at all.
    const QByteArray text("<html>not a film</html>                 ");
    AsfHeader h;
    EXPECT_EQ(media::ParseAsfHeader(text.constData(), static_cast<size_t>(text.size()), h).code,
              media::kMediaFormatError);
}
