/*
 * Tests FilmReader, which opens a protected film with a key or a licence and serves its bytes
 * through Read. The shared films give an encrypted copy, its clear twin and an unprotected film.
 * ReadRange keeps calling Read until it has the requested length or the read comes up short, so
 * any range can be compared with the clear file. Decodes runs ffmpeg to a null output to judge
 * whether the bytes are playable. The licence test walks a LicenceStore from empty, to a licence
 * allowing play, to that play used up.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRandomGenerator>

#include "platform/media/FilmReader.h"
#include "platform/media/Licence.h"
#include "tests/media/MediaTestSupport.h"

using media::FilmReader;

namespace {

// Read may return fewer bytes than asked for. The loop advances by each return and stops on 0 (end
// of film) or a negative value (error), trimming the result to what was read.
QByteArray ReadRange(FilmReader& r, int64_t offset, int64_t len) {
    QByteArray out(static_cast<qsizetype>(len), '\0');
    int64_t got = 0;
    while (got < len) {
        const int64_t n = r.Read(offset + got, out.data() + got, len - got);
        if (n <= 0) break;
        got += n;
    }
    out.resize(static_cast<qsizetype>(got));
    return out;
}

// Returns false on a 120-second timeout, in which case errors is left untouched, or on a nonzero
// exit. Otherwise ffmpeg's merged output is trimmed and stored in errors.
bool Decodes(const QString& path, QString* errors) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                     QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    // On a timeout the process is killed and waited for, so it is not left running when QProcess
    // goes out of scope.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    *errors = QString::fromLocal8Bit(p.readAll()).trimmed();
    return p.exitCode() == 0;
}

}  // namespace

TEST(FilmReaderTest, DecryptsBackToTheClearFilm) {
    REQUIRE_FILMS();
    const auto& films = mediatest::SharedFilms();
    const QByteArray clear = mediatest::ReadAll(films.clear.path);
    const QByteArray encrypted = mediatest::ReadAll(films.encrypted.path);
    // Encryption keeps the file's size unchanged.
    ASSERT_EQ(clear.size(), encrypted.size());

    FilmReader reader;
    QString why;
    ASSERT_TRUE(reader.OpenWithKey(films.encrypted.path, mediatest::kKey, &why)) << qPrintable(why);
    ASSERT_EQ(reader.Size(), clear.size());
    const auto& h = reader.Header();
    // The header and the index are clear; every stretch of the packets is not.
    EXPECT_EQ(encrypted.left(static_cast<qsizetype>(h.dataOffset)),
              clear.left(static_cast<qsizetype>(h.dataOffset)));
    EXPECT_EQ(encrypted.mid(static_cast<qsizetype>(h.dataEnd)),
              clear.mid(static_cast<qsizetype>(h.dataEnd)));
    // Samples the first 64 bytes of each packet.
    for (uint64_t at = h.dataOffset; at + 64 <= h.dataEnd; at += h.packetSize)
        ASSERT_NE(encrypted.mid(static_cast<qsizetype>(at), 64),
                  clear.mid(static_cast<qsizetype>(at), 64))
            << at;

    EXPECT_EQ(ReadRange(reader, 0, reader.Size()), clear);

    // Arbitrary ranges, and ranges around the packets' edges and block boundaries.
    QRandomGenerator random(12);
    QList<QPair<int64_t, int64_t>> ranges;
    // Offsets step around both edges of the packet data: just before, at and after each edge,
    // including 16-byte steps, each with a 40-byte read.
    for (int64_t edge : {int64_t(h.dataOffset), int64_t(h.dataEnd)})
        for (int64_t d : {-17, -16, -1, 0, 1, 15, 16, 33}) ranges.append({edge + d, 40});
    for (int i = 0; i < 300; ++i) {
        const int64_t offset = random.bounded(clear.size());
        // The length is bounded so that each range ends at or before the end of the film. A zero
        // length is possible.
        ranges.append({offset, random.bounded(1 + clear.size() - offset)});
    }
    for (const auto& [offset, len] : ranges)
        ASSERT_EQ(ReadRange(reader, offset, len), clear.mid(offset, len)) << offset << "+" << len;

    char byte = 0;
    // Reading at Size returns 0. A negative offset or a negative length returns -1.
    EXPECT_EQ(reader.Read(reader.Size(), &byte, 1), 0);
    EXPECT_EQ(reader.Read(-1, &byte, 1), -1);
    EXPECT_EQ(reader.Read(0, &byte, -1), -1);
}

TEST(FilmReaderTest, OnlyTheDecryptedFilmDecodes) {
    REQUIRE_FILMS();
    const auto& films = mediatest::SharedFilms();
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "no ffmpeg";
    QString errors;
    // The encrypted packets are noise to a decoder.
    Decodes(films.encrypted.path, &errors);
    EXPECT_FALSE(errors.isEmpty());

    FilmReader reader;
    ASSERT_TRUE(reader.OpenWithKey(films.encrypted.path, mediatest::kKey));
    const QString out = films.dir.filePath(QStringLiteral("decrypted.wmv"));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ReadRange(reader, 0, reader.Size()));
    f.close();
    EXPECT_TRUE(Decodes(out, &errors));
    // ffmpeg only warns that the film says it is protected.
    EXPECT_FALSE(errors.contains(QLatin1String("rror"))) << qPrintable(errors);
}

// With an empty store, the open must fail, the message must name the key id, and Size must stay 0.
TEST(FilmReaderTest, NeedsAUsableLicenceForAProtectedFilm) {
    REQUIRE_FILMS();
    const auto& films = mediatest::SharedFilms();
    QTemporaryDir dir;
    QByteArray seed, pub;
    ASSERT_TRUE(media::MakeLicenceKeyPair(seed, pub));
    media::LicenceStore store(pub, dir.path());
    FilmReader reader;
    QString why;
    EXPECT_FALSE(reader.Open(films.encrypted.path, store, &why));
    EXPECT_TRUE(why.contains(mediatest::kKeyId)) << qPrintable(why);
    EXPECT_EQ(reader.Size(), 0);

    media::LicenceDocument doc;
    doc.keyId = mediatest::kKeyId;
    doc.contentKey = mediatest::kKey;
    doc.issued = QDateTime::currentSecsSinceEpoch();
    // Grants rights under the play action so that the store can issue the content key.
    doc.rights[QLatin1String(media::kActionPlay)] = {{2, {1}, {}}};
    ASSERT_TRUE(store.Add(media::SignLicence(doc, seed), &why)) << qPrintable(why);
    ASSERT_TRUE(reader.Open(films.encrypted.path, store, &why)) << qPrintable(why);
    EXPECT_EQ(ReadRange(reader, 0, reader.Size()), mediatest::ReadAll(films.clear.path));

    // The one play used up: the film no longer opens.
    reader.Close();
    // Consume runs after Close and uses up the play right, so the next open is refused.
    EXPECT_TRUE(store.Consume(mediatest::kKeyId, QLatin1String(media::kActionPlay)));
    EXPECT_FALSE(reader.Open(films.encrypted.path, store, &why));

    // A film without protection passes through without any licence.
    ASSERT_TRUE(reader.Open(films.encrypted.clearPath, store, &why)) << qPrintable(why);
    EXPECT_EQ(ReadRange(reader, 0, reader.Size()), mediatest::ReadAll(films.encrypted.clearPath));
    // A protected film and no key: refused.
    EXPECT_FALSE(reader.OpenWithKey(films.encrypted.path, QByteArray(), &why));
}
