#pragma once
// Real test films: a short WMV made by ffmpeg (one video stream, two audio
// streams with distinct tones) and packaged by the film packager.
#include <QByteArray>
#include <QString>
#include <QStringList>

struct TestFilmOptions {
    int seconds = 3;
    int width = 160;
    int height = 120;
    QStringList languages = {QStringLiteral("fr-fr"), QStringLiteral("en-us")};  // per audio stream
    bool protect = true;
    bool encrypt = true;
    QString licenceUrl = QStringLiteral("http://127.0.0.1/licence");
};

struct TestFilm {
    QString clearPath;  // ffmpeg's output
    QString path;       // the packaged film
    QString keyId;
    QByteArray key;
};

// Makes the film in `folder`; false with `why` filled when ffmpeg or the packager
// fails (a test then skips when ffmpeg is missing).
bool MakeTestFilm(const QString& folder, const TestFilmOptions& options, TestFilm& out, QString* why = nullptr);
