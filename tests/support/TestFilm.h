#pragma once
// Real test films: a short WMV made by ffmpeg (one video stream, two audio
// streams with distinct tones) and packaged by the film packager.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "tools/filmpack/FilmPackager.h"

struct TestFilmOptions {
    int seconds = 3;
    int width = 160;
    int height = 120;
    QStringList languages = {QStringLiteral("fr-fr"), QStringLiteral("en-us")};  // per audio stream
    bool protect = true;
    bool encrypt = true;
    QString licenceUrl = QStringLiteral("http://127.0.0.1/licence");
    QList<filmpack::PackAttribute> attributes;  // handed to the packager
    QString keyId;                              // empty: a random one
    QByteArray key;                             // empty: a random one
    // Also give ffmpeg two-letter tags ("fr" for "fr-fr"), so its own Language List
    // and Extended Stream Properties are there for the packager to rewrite.
    bool ffmpegLanguages = false;
};

struct TestFilm {
    QString clearPath;  // ffmpeg's output
    QString path;       // the packaged film
    QString keyId;
    QByteArray key;
};

// Makes the film in `folder`; false with `why` filled when ffmpeg or the packager
// fails (a test then skips when ffmpeg is missing).
bool MakeTestFilm(const QString& folder, const TestFilmOptions& options, TestFilm& out,
                  QString* why = nullptr);

// A film made once per test process and kept for all its tests, protected and
// encrypted or neither. `ok` is false, with `why`, when it could not be made.
struct SharedTestFilm {
    TestFilm film;
    bool ok = false;
    QString why;
};
const SharedTestFilm& SharedFilm(bool protect = true);
