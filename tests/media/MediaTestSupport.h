/*
 * Header-only helpers for the media tests: reading a whole file, building typed pack attributes, a
 * lazily built pair of test films, a macro that skips tests when those films are unavailable, and
 * an ffprobe wrapper. SharedFilms makes the encrypted film first, then packages its unencrypted
 * source a second time, storing the outcome of the last step in ok and error.
 */
#pragma once
// Shared pieces of the media tests: one set of films per test binary, files,
// ffprobe.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include "tests/support/TestFilm.h"

namespace mediatest {

// Returns an empty array when the file cannot be opened, so callers cannot tell a missing file
// from an empty one.
inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Only the field that matches type is meaningful for an attribute; the others keep their defaults.
inline filmpack::PackAttribute Attr(const QString& name, media::AttributeType type,
                                    uint64_t number = 0, const QString& text = {},
                                    const QByteArray& bytes = {}) {
    filmpack::PackAttribute a;
    a.name = name;
    a.type = type;
    a.number = number;
    a.text = text;
    a.bytes = bytes;
    return a;
}

// The attributes every shared film carries, one of each type.
inline QList<filmpack::PackAttribute> TypedAttributes() {
    using media::AttributeType;
    // The genre text includes a non-ASCII letter, Big needs more than 32 bits, and Rank 513 uses
    // both bytes of a word.
    return {Attr(QStringLiteral("WM/Genre"), AttributeType::String, 0, QStringLiteral("Comédie")),
            Attr(QStringLiteral("WM/Year"), AttributeType::Dword, 2024),
            Attr(QStringLiteral("KV/Big"), AttributeType::Qword, 0x123456789ABCull),
            Attr(QStringLiteral("KV/Adult"), AttributeType::Bool, 1),
            Attr(QStringLiteral("KV/Rank"), AttributeType::Word, 513),
            Attr(QStringLiteral("KV/Blob"), AttributeType::Binary, 0, {},
                 QByteArray("\x01\x00\xff", 3)),
            Attr(QStringLiteral("KV/Id"), AttributeType::Guid, 0, {},
                 QByteArray::fromHex("00112233445566778899aabbccddeeff"))};
}

// Key and key id shared by both films, so their headers can match.
inline const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
inline const QString kKeyId = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

// Films made once per test binary: an encrypted one and the same film packaged
// without encryption (same key id, so the headers are equal byte for byte).
struct Films {
    QTemporaryDir dir;
    TestFilm encrypted;
    TestFilm clear;
    QString error;
    bool ok = false;
};

// Built on the first call and kept for the life of the process; a failure is kept too, so later
// tests skip instead of retrying.
inline Films& SharedFilms() {
    static std::unique_ptr<Films> films;
    if (!films) {
        films = std::make_unique<Films>();
        TestFilmOptions o;
        o.attributes = TypedAttributes();
        o.keyId = kKeyId;
        o.key = kKey;
        o.licenceUrl = QStringLiteral("http://127.0.0.1:9/licence?film=1");
        films->ok = MakeTestFilm(films->dir.filePath(QStringLiteral("enc")), o, films->encrypted,
                                 &films->error);
        if (films->ok) {
            // The same ffmpeg output packaged again, without encryption.
            filmpack::PackOptions pack;
            pack.attributes = o.attributes;
            pack.keyId = kKeyId;
            pack.key = kKey;
            pack.licenceUrl = o.licenceUrl;
            pack.encrypt = false;
            pack.languages = {{2, QStringLiteral("fr-fr")}, {3, QStringLiteral("en-us")}};
            // The clear film reuses the encrypted film's unencrypted source instead of running
            // ffmpeg again.
            films->clear.clearPath = films->encrypted.clearPath;
            films->clear.path = films->dir.filePath(QStringLiteral("clear.wmv"));
            const filmpack::PackResult r =
                filmpack::PackFilm(films->clear.clearPath, films->clear.path, pack);
            films->ok = r.ok;
            films->error = r.error;
        }
    }
    return *films;
}

// Skips rather than fails when the shared films could not be made, printing the stored error.
#define REQUIRE_FILMS()                                                 \
    do {                                                                \
        if (!mediatest::SharedFilms().ok)                               \
            GTEST_SKIP() << qPrintable(mediatest::SharedFilms().error); \
    } while (0)

// ffprobe's JSON description of a file (streams and format), or an empty object.
inline QJsonObject Probe(const QString& path) {
    // Without ffprobe on PATH, the result is an empty object, the same as for a failed run.
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (ffprobe.isEmpty()) return {};
    QProcess p;
    p.start(ffprobe, {QStringLiteral("-v"), QStringLiteral("quiet"),
                      QStringLiteral("-print_format"), QStringLiteral("json"),
                      QStringLiteral("-show_streams"), QStringLiteral("-show_format"), path});
    // One-minute limit; on timeout the process is killed and briefly waited for before the empty
    // object is returned.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

}  // namespace mediatest
