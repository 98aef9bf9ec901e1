/*
 * Makes test films in two steps: ffmpeg, run through RunProgram, renders a clear WMV from a
 * generated picture and sine tones; then the ASF header of that file is read so each language can
 * go to its audio stream's number, and filmpack::PackFilm writes the packaged film and gives back
 * its key id and key. SharedFilm builds at most one protected and one open film per process, on
 * first use, in folders under the process's starting temporary folder.
 */
#include "tests/support/TestFilm.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>

#include "platform/media/AsfHeader.h"
#include "tests/support/RunProgram.h"

namespace {

// The temporary folder of the process as it started: tests point TMPDIR at folders
// of their own, which go with each test, while shared films stay for all of them.
const QString g_processTemp = QDir::tempPath();

// Returns false so callers can write `return Fail(...)`; `why` may be null.
bool Fail(QString* why, const QString& text) {
    if (why) *why = text;
    return false;
}

}  // namespace

bool MakeTestFilm(const QString& folder, const TestFilmOptions& options, TestFilm& out,
                  QString* why) {
    // Reset first, so a failure leaves no paths or keys from an earlier call.
    out = TestFilm();
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) return Fail(why, QStringLiteral("ffmpeg not found"));
    if (!QDir().mkpath(folder)) return Fail(why, QStringLiteral("cannot make %1").arg(folder));
    // At least two audio streams even with fewer languages: none or one language gives 2 streams,
    // three give 3.
    const int audioStreams = static_cast<int>(std::max<qsizetype>(2, options.languages.size()));
    out.clearPath = folder + QStringLiteral("/clear.wmv");
    out.path = folder + QStringLiteral("/film.wmv");

    const QString seconds = QString::number(options.seconds);
    QStringList args{QStringLiteral("-hide_banner"),
                     QStringLiteral("-loglevel"),
                     QStringLiteral("error"),
                     QStringLiteral("-y"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=%1x%2:rate=15:duration=%3")
                         .arg(options.width)
                         .arg(options.height)
                         .arg(seconds)};
    // One tone per audio stream, each at its own frequency.
    for (int a = 0; a < audioStreams; ++a)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=%1:duration=%2").arg(440 + 220 * a).arg(seconds);
    // Input 0 is the picture and inputs 1 to n are the tones, so audio a comes from input a + 1;
    // with two streams the tones are 440 and 660 Hz.
    args << QStringLiteral("-map") << QStringLiteral("0:v");
    for (int a = 0; a < audioStreams; ++a)
        args << QStringLiteral("-map") << QStringLiteral("%1:a").arg(a + 1);
    args << QStringLiteral("-c:v") << QStringLiteral("wmv2") << QStringLiteral("-c:a")
         << QStringLiteral("wmav2") << QStringLiteral("-b:a") << QStringLiteral("32k");
    // Only the first two letters are tagged ("fr-fr" becomes "fr"); an empty language gets no tag.
    if (options.ffmpegLanguages)
        for (int a = 0; a < options.languages.size(); ++a)
            if (!options.languages[a].isEmpty())
                args << QStringLiteral("-metadata:s:a:%1").arg(a)
                     << QStringLiteral("language=%1").arg(options.languages[a].left(2));
    args << out.clearPath;

    // ffmpeg gets two minutes; with loglevel error, any failure text is in its output.
    const ProgramRun run = RunProgram(ffmpeg, args, 120000);
    if (run.code != 0) return Fail(why, QStringLiteral("ffmpeg failed: %1").arg(run.out + run.err));

    // The languages go to the audio streams by their numbers in ffmpeg's file.
    media::AsfHeader header;
    const media::AsfResult read = media::ReadAsfHeader(out.clearPath, header);
    if (!read.ok())
        return Fail(why, QStringLiteral("ffmpeg's film does not parse: %1").arg(read.text));
    filmpack::PackOptions pack;
    int audio = 0;
    // Audio streams are counted in header order, and the nth gets languages[n] under its ASF
    // stream number: if they are numbered 2 and 3, "fr-fr" goes to 2 and "en-us" to 3.
    for (const media::AsfStream& s : header.streams) {
        if (s.type != media::StreamType::Audio) continue;
        if (audio < options.languages.size() && !options.languages[audio].isEmpty())
            pack.languages.insert(s.number, options.languages[audio]);
        ++audio;
    }
    pack.attributes = options.attributes;
    pack.protect = options.protect;
    // Encryption is asked for only together with protection.
    pack.encrypt = options.protect && options.encrypt;
    pack.licenceUrl = options.licenceUrl;
    pack.keyId = options.keyId;
    pack.key = options.key;
    const filmpack::PackResult r = filmpack::PackFilm(out.clearPath, out.path, pack);
    if (!r.ok) return Fail(why, QStringLiteral("packager failed: %1").arg(r.error));
    // The key id and key are those in the packager's result, including any it chose when the
    // options left them empty.
    out.keyId = r.keyId;
    out.key = r.key;
    return true;
}

// Returns one of two films, one per flag value, made by the first call with that flag.
const SharedTestFilm& SharedFilm(bool protect) {
    struct Made {
        // Under the starting temporary folder, not the current TMPDIR, which belongs to a single
        // test.
        QTemporaryDir dir{g_processTemp + QStringLiteral("/koval-films-XXXXXX")};
        SharedTestFilm shared;
        explicit Made(bool protect) {
            TestFilmOptions options;
            options.protect = options.encrypt = protect;
            shared.ok = MakeTestFilm(dir.path(), options, shared.film, &shared.why);
        }
    };
    // Made on first use and kept until the process ends.
    if (protect) {
        // A function-local static is initialised once, even when first calls race; a failed build
        // is kept too, so later calls return the same false `ok` and `why` without trying again.
        static Made* protectedFilm = new Made(true);
        return protectedFilm->shared;
    }
    static Made* openFilm = new Made(false);
    return openFilm->shared;
}
