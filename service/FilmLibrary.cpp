/*
 * Builds and keeps, in one folder, the media each catalogue title needs: a clear ASF film rendered
 * by an external ffmpeg process, a JPEG poster taken from it, a packaged film that is encrypted
 * for protected titles, and a SAMI subtitle file. Prepare drives the whole run. It creates the
 * subfolders and loads or creates the content keys, saving them to keys.json before any packaging.
 * It then walks the titles in catalogue order. Fingerprints stored in films/manifest.json decide,
 * per title, whether the clear film and poster, the packaged film or the subtitles must be
 * rebuilt. The m_films map, keyed by title id, is filled by LoadKeys and Prepare and read by Find,
 * FindByKeyId and KeyIds.
 */
#include "service/FilmLibrary.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>

#include "platform/media/AsfHeader.h"
#include "service/LicenceIssuer.h"
#include "tools/filmpack/FilmPackager.h"

namespace service {

namespace {

// Font for the drawn title and clock; when the file is absent MakeClear leaves out both drawtext
// filters.
const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Hashes the compact JSON with SHA-256 and keeps the first 16 hex digits (64 bits). QJsonObject
// keeps its keys sorted, so the same fields always give the same print whatever the insertion
// order.
QString Fingerprint(const QJsonObject& o) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QJsonDocument(o).toJson(QJsonDocument::Compact),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16));
}

// What the clear film is made from; a change remakes it.
QString ClearFingerprint(const CatalogueTitle& t) {
    QJsonObject o;
    o[QStringLiteral("title")] = t.title;
    o[QStringLiteral("colour")] = t.colour;
    o[QStringLiteral("fr")] = t.toneFr;
    o[QStringLiteral("en")] = t.toneEn;
    o[QStringLiteral("seconds")] = t.seconds;
    // Raising this constant changes every clear print, so every clear film and poster is remade on
    // the next Prepare.
    o[QStringLiteral("version")] = 1;
    return Fingerprint(o);
}

// What the packaged film holds besides the clear one; a change repackages it.
QString PackFingerprint(const CatalogueTitle& t, const QString& base, const QString& keyId) {
    QJsonObject o;
    // The clear print is nested so that a remade clear film also changes this print. Base and key
    // id are included because the licence URL and the key are written into the package.
    o[QStringLiteral("clear")] = ClearFingerprint(t);
    o[QStringLiteral("base")] = base;
    o[QStringLiteral("key")] = keyId;
    o[QStringLiteral("rights")] = Catalogue::RightsName(t.rights);
    o[QStringLiteral("directors")] = t.directors.join(QLatin1Char(','));
    o[QStringLiteral("year")] = t.year;
    o[QStringLiteral("adult")] = t.adult;
    return Fingerprint(o);
}

// Runs the program in `folder` with stdout and stderr merged, allowing 10 s to start. It returns
// true only for a normal exit with code 0; otherwise `why` gets the last 600 bytes of output,
// "stopped", or a start failure.
bool RunTool(const QString& program, const QStringList& args, const QString& folder,
             const std::atomic<bool>* stop, QString* why) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        if (why) *why = QStringLiteral("%1 could not be started (is it installed?)").arg(program);
        return false;
    }
    // Films take seconds; look for a stop request between short waits.
    while (!p.waitForFinished(200)) {
        // waitForFinished also returns false for a process that has already ended, so without this
        // check the loop could spin forever.
        if (p.state() == QProcess::NotRunning) break;
        if (stop && stop->load()) {
            p.kill();
            p.waitForFinished(5000);
            if (why) *why = QStringLiteral("stopped");
            return false;
        }
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (why)
            *why = QStringLiteral("%1 failed: %2")
                       .arg(program, QString::fromLocal8Bit(p.readAll().right(600)).trimmed());
        return false;
    }
    return true;
}

// QSaveFile writes to a temporary file and renames it over `path` on commit, so readers never see
// a half-written file; a failed write surfaces through commit.
bool WriteAtomic(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(bytes);
    return f.commit();
}

}  // namespace

FilmLibrary::FilmLibrary(const QString& folder, const Catalogue& catalogue)
    : m_folder(QDir(folder).absolutePath()), m_catalogue(catalogue) {}

// The returned pointer points into m_films and is only valid until the map is changed, for example
// by Prepare.
const FilmFiles* FilmLibrary::Find(const QString& vtiId) const {
    auto it = m_films.constFind(vtiId);
    return it == m_films.constEnd() ? nullptr : &it.value();
}

// A linear scan over all films. Prepare stores key ids as upper-case hex, and the comparison
// ignores case so a lower-case query still matches. An empty id returns null so that unprotected
// films, whose keyId is empty, never match.
const FilmFiles* FilmLibrary::FindByKeyId(const QString& keyId) const {
    if (keyId.isEmpty()) return nullptr;
    for (const FilmFiles& f : m_films)
        if (f.keyId.compare(keyId, Qt::CaseInsensitive) == 0) return &f;
    return nullptr;
}

// Title id to key id, with an empty string for each unprotected title.
QMap<QString, QString> FilmLibrary::KeyIds() const {
    QMap<QString, QString> out;
    for (auto it = m_films.constBegin(); it != m_films.constEnd(); ++it)
        out.insert(it.key(), it.value().keyId);
    return out;
}

// Titles longer than 34 characters are split at the last space at or before index 34, or cut hard
// at 34 when there is none. Example: a 50-character title whose last such space is at index 30
// gives a 30-character first line and the trimmed 19 characters after the space.
QString FilmLibrary::DrawnTitle(const QString& title) {
    constexpr int kLine = 34;
    if (title.size() <= kLine) return title;
    QString first, rest = title;
    const int cut = title.lastIndexOf(QLatin1Char(' '), kLine);
    first = title.left(cut > 0 ? cut : kLine);
    rest = title.mid(first.size()).trimmed();
    // A second line over 34 characters is cut to 33 characters plus an ellipsis, so each line
    // stays within 34.
    if (rest.size() > kLine) rest = rest.left(kLine - 1) + QChar(0x2026);
    return first + QLatin1Char('\n') + rest;
}

// Each caption starts at `at` seconds and is blanked 500 ms before the next step. Example: 10
// seconds gives step 4, captions at 0, 4000 and 8000 ms, and blanks at 3500, 7500 and 11500 ms.
QByteArray FilmLibrary::Sami(const CatalogueTitle& t) {
    QString s =
        QStringLiteral(
            "<SAMI>\n<HEAD>\n<TITLE>%1</TITLE>\n<STYLE TYPE=\"text/css\">\n<!--\n"
            "P { font-family: Verdana; font-size: 12pt; color: white; text-align: center; }\n"
            ".FRFR { Name: Français; lang: fr-FR; SAMIType: CC; }\n"
            ".ENUS { Name: English; lang: en-US; SAMIType: CC; }\n"
            "-->\n</STYLE>\n</HEAD>\n<BODY>\n")
            .arg(t.title.toHtmlEscaped());
    // A caption every four seconds, every second in very short films.
    const int step = t.seconds >= 8 ? 4 : 1;
    // Captions are numbered from 1; a title with zero or negative seconds gets an empty body.
    for (int at = 0, n = 1; at < t.seconds; at += step, ++n) {
        const int ms = at * 1000;
        s += QStringLiteral(
                 "<SYNC Start=%1>\n<P Class=FRFR>%2 – réplique %3\n"
                 "<P Class=ENUS>%2 – line %3\n")
                 .arg(ms)
                 .arg(t.title.toHtmlEscaped())
                 .arg(n);
        s += QStringLiteral("<SYNC Start=%1>\n<P Class=FRFR>&nbsp;\n<P Class=ENUS>&nbsp;\n")
                 .arg(ms + step * 1000 - 500);
    }
    s += QStringLiteral("</BODY>\n</SAMI>\n");
    return s.toUtf8();
}

// A missing keys.json is not an error, since there is nothing to load on a first start. JSON that
// does not parse gives an empty object, so no keys are loaded.
bool FilmLibrary::LoadKeys(QString* why) {
    QFile f(m_folder + QStringLiteral("/keys.json"));
    if (!f.exists()) return true;
    if (!f.open(QIODevice::ReadOnly)) {
        if (why) *why = f.errorString();
        return false;
    }
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QJsonObject k = it.value().toObject();
        FilmFiles& files = m_films[it.key()];
        files.keyId = k.value(QStringLiteral("key_id")).toString();
        files.key = QByteArray::fromHex(k.value(QStringLiteral("key")).toString().toLatin1());
        // An entry with a key that is not 16 bytes or a key id that is not 32 characters is reset
        // to empty, so Prepare generates a new key for it if the title is protected. The entry
        // itself stays in m_films.
        if (files.key.size() != 16 || files.keyId.size() != 32) files = FilmFiles();
    }
    return true;
}

// Only entries with a key id are written, with the key as hex. The file is replaced atomically and
// readable only by its owner, because it holds the content keys.
bool FilmLibrary::SaveKeys(QString* why) const {
    QJsonObject o;
    for (auto it = m_films.constBegin(); it != m_films.constEnd(); ++it) {
        if (it.value().keyId.isEmpty()) continue;
        QJsonObject k;
        k[QStringLiteral("key_id")] = it.value().keyId;
        k[QStringLiteral("key")] = QString::fromLatin1(it.value().key.toHex());
        o[it.key()] = k;
    }
    QSaveFile f(m_folder + QStringLiteral("/keys.json"));
    if (!f.open(QIODevice::WriteOnly)) {
        if (why) *why = f.errorString();
        return false;
    }
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    f.write(QJsonDocument(o).toJson());
    if (!f.commit()) {
        if (why) *why = f.errorString();
        return false;
    }
    return true;
}

// Renders a 320x240, 15 fps background in the title's colour with a 128x96 test pattern in the
// lower right corner. Two sine tones become the French and English audio streams. The result is
// encoded as wmv2/wmav2 in ASF, written to a .part.wmv file and then renamed onto `path`.
bool FilmLibrary::MakeClear(const CatalogueTitle& t, const QString& path,
                            const std::atomic<bool>* stop, QString* why) const {
    const QString d = QString::number(t.seconds);
    // Passing the title through a file keeps its characters out of the filter string, where colons
    // and quotes would need escaping.
    const QString textFile = path + QStringLiteral(".title.txt");
    if (!WriteAtomic(textFile, DrawnTitle(t.title).toUtf8())) {
        if (why) *why = QStringLiteral("cannot write %1").arg(textFile);
        return false;
    }
    QString video = QStringLiteral(
                        "color=c=%1:s=320x240:r=15:d=%2[bg];testsrc2=s=128x96:r=15:d=%2[ts];"
                        "[bg][ts]overlay=x=W-w-8:y=H-h-8")
                        .arg(t.colour, d);
    // The title and the running time are drawn when the font is there; the colour
    // alone still tells the films apart.
    if (QFileInfo::exists(QLatin1String(kFont))) {
        // The first drawtext boxes the title at the top left; the second shows the running time
        // from the frame timestamp at the bottom left.
        video += QStringLiteral(
                     ",drawtext=fontfile=%1:textfile=%2:fontsize=16:fontcolor=white:box=1:"
                     "boxcolor=black@0.5:x=8:y=8,drawtext=fontfile=%1:text=%{pts\\\\:hms}:"
                     "fontsize=14:fontcolor=white:x=8:y=h-24")
                     .arg(QLatin1String(kFont), QFileInfo(textFile).fileName());
    }
    video += QStringLiteral("[v]");
    const QString audio = QStringLiteral(
                              "sine=f=%1:r=44100:d=%3:samples_per_frame=2048[fr];"
                              "sine=f=%2:r=44100:d=%3:samples_per_frame=2048[en]")
                              .arg(t.toneFr)
                              .arg(t.toneEn)
                              .arg(d);
    const QString temp = path + QStringLiteral(".part.wmv");
    const QStringList args = {QStringLiteral("-hide_banner"),
                              QStringLiteral("-loglevel"),
                              QStringLiteral("error"),
                              QStringLiteral("-nostdin"),
                              QStringLiteral("-y"),
                              QStringLiteral("-filter_complex"),
                              video + QLatin1Char(';') + audio,
                              QStringLiteral("-map"),
                              QStringLiteral("[v]"),
                              QStringLiteral("-map"),
                              QStringLiteral("[fr]"),
                              QStringLiteral("-map"),
                              QStringLiteral("[en]"),
                              QStringLiteral("-c:v"),
                              QStringLiteral("wmv2"),
                              QStringLiteral("-b:v"),
                              QStringLiteral("300k"),
                              QStringLiteral("-c:a"),
                              QStringLiteral("wmav2"),
                              QStringLiteral("-b:a"),
                              QStringLiteral("64k"),
                              QStringLiteral("-metadata:s:a:0"),
                              QStringLiteral("language=fre"),
                              QStringLiteral("-metadata:s:a:1"),
                              QStringLiteral("language=eng"),
                              QStringLiteral("-metadata"),
                              QStringLiteral("title=") + t.title,
                              QStringLiteral("-f"),
                              QStringLiteral("asf"),
                              QFileInfo(temp).fileName()};
    // The working folder is the target's folder, so the relative output and title-file names
    // resolve there.
    const bool ok =
        RunTool(QStringLiteral("ffmpeg"), args, QFileInfo(path).absolutePath(), stop, why);
    // The title file is removed whatever the outcome; a failed run also drops its partial output.
    QFile::remove(textFile);
    if (!ok) {
        QFile::remove(temp);
        return false;
    }
    // QFile::rename fails when the destination exists, so the old film is removed first.
    QFile::remove(path);
    if (!QFile::rename(temp, path)) {
        if (why) *why = QStringLiteral("cannot move %1 into place").arg(temp);
        return false;
    }
    return true;
}

// Takes one frame, 2 s into the clear film, as a JPEG at quality 3. It writes a .part.jpg file
// first, then replaces `path` with it as MakeClear does.
bool FilmLibrary::MakePoster(const QString& clear, const QString& path,
                             const std::atomic<bool>* stop, QString* why) const {
    const QString temp = path + QStringLiteral(".part.jpg");
    const QStringList args = {QStringLiteral("-hide_banner"),
                              QStringLiteral("-loglevel"),
                              QStringLiteral("error"),
                              QStringLiteral("-nostdin"),
                              QStringLiteral("-y"),
                              QStringLiteral("-ss"),
                              QStringLiteral("2"),
                              QStringLiteral("-i"),
                              clear,
                              QStringLiteral("-frames:v"),
                              QStringLiteral("1"),
                              QStringLiteral("-q:v"),
                              QStringLiteral("3"),
                              QStringLiteral("-f"),
                              QStringLiteral("image2"),
                              temp};
    if (!RunTool(QStringLiteral("ffmpeg"), args, QFileInfo(path).absolutePath(), stop, why)) {
        QFile::remove(temp);
        return false;
    }
    QFile::remove(path);
    return QFile::rename(temp, path);
}

// Reads the clear film's ASF header to find its stream numbers, fills the pack options with
// language tags and typed attributes, and for protected titles adds the key id, the key and the
// licence URL. filmpack::PackFilm then writes the result to `path`.
bool FilmLibrary::Package(const CatalogueTitle& t, const QString& clear, const QString& path,
                          const QString& base, FilmFiles& files, QString* why) const {
    using media::AttributeType;
    filmpack::PackOptions o;
    // The audio streams, in stream-number order, are the French and the English one.
    media::AsfHeader header;
    const media::AsfResult read = media::ReadAsfHeader(clear, header);
    if (!read.ok()) {
        if (why) *why = QStringLiteral("ffmpeg's film does not parse: %1").arg(read.text);
        return false;
    }
    const QStringList tags = {QStringLiteral("fr-fr"), QStringLiteral("en-us")};
    // The first two audio streams in header order get fr-fr and en-us. The count stops at 2, so
    // only a film with fewer than two audio streams fails.
    int audio = 0;
    for (const media::AsfStream& s : header.streams)
        if (s.type == media::StreamType::Audio && audio < tags.size())
            o.languages.insert(s.number, tags[audio++]);
    if (audio != tags.size()) {
        if (why)
            *why = QStringLiteral("ffmpeg's film has %1 audio streams instead of 2").arg(audio);
        return false;
    }
    // Helpers that append a string attribute or a typed numeric attribute to the options.
    auto text = [&](const char* name, const QString& value) {
        filmpack::PackAttribute a;
        a.name = QString::fromLatin1(name);
        a.type = AttributeType::String;
        a.text = value;
        o.attributes << a;
    };
    auto number = [&](const char* name, AttributeType type, uint64_t value) {
        filmpack::PackAttribute a;
        a.name = QString::fromLatin1(name);
        a.type = type;
        a.number = value;
        o.attributes << a;
    };
    text("Title", t.title);
    text("Author", t.directors.join(QStringLiteral(", ")));
    text("WM/Year", t.year);
    text("WM/Provider", QStringLiteral("KOVAL"));
    text("WM/ParentalRating", t.adult ? QStringLiteral("X") : QStringLiteral("PG"));
    // toUInt gives 0 for an id that is not a decimal number.
    number("WM/VodTitleId", AttributeType::Dword, t.vtiId.toUInt());
    // IsTrailer is 1 exactly when the title is unprotected.
    number("IsTrailer", AttributeType::Bool, t.Protected() ? 0 : 1);
    number("WM/AudioStreams", AttributeType::Word, 2);
    number("WM/CatalogueDate", AttributeType::Qword, 20260101);
    filmpack::PackAttribute id;
    id.name = QStringLiteral("WM/ContentID");
    id.type = AttributeType::Binary;
    // The content id is the 16-byte MD5 of the title id.
    id.bytes = QCryptographicHash::hash(t.vtiId.toUtf8(), QCryptographicHash::Md5);
    o.attributes << id;
    o.protect = t.Protected();
    o.encrypt = t.Protected();
    if (t.Protected()) {
        o.keyId = files.keyId;
        o.key = files.key;
        // The licence URL is base + "/licence.do?kid=" + key id, the route the service answers
        // with a licence for that key.
        o.licenceUrl = base + QStringLiteral("/licence.do?kid=") + files.keyId;
    }
    const filmpack::PackResult r = filmpack::PackFilm(clear, path, o);
    if (!r.ok) {
        if (why) *why = QStringLiteral("packaging failed: %1").arg(r.error);
        return false;
    }
    return true;
}

bool FilmLibrary::Prepare(const QString& base, const std::function<void(const QString&)>& progress,
                          const std::atomic<bool>* stop, QString* why) {
    // mkpath also succeeds when a folder already exists.
    for (const char* sub : {"clear", "films", "posters"}) {
        if (!QDir().mkpath(m_folder + QLatin1Char('/') + QLatin1String(sub))) {
            if (why) *why = QStringLiteral("cannot create %1/%2").arg(m_folder, QLatin1String(sub));
            return false;
        }
    }
    if (!LoadKeys(why)) return false;
    const QString manifestPath = m_folder + QStringLiteral("/films/manifest.json");
    QJsonObject manifest;
    {
        QFile f(manifestPath);
        // A missing or unreadable manifest leaves it empty, so every title is rebuilt.
        if (f.open(QIODevice::ReadOnly)) manifest = QJsonDocument::fromJson(f.readAll()).object();
    }
    // Keys first: a film is never packaged with a key the service does not keep.
    bool newKeys = false;
    for (const CatalogueTitle& t : m_catalogue.Titles()) {
        // operator[] creates the entry for a title not yet in m_films.
        FilmFiles& files = m_films[t.vtiId];
        files.vtiId = t.vtiId;
        // An unprotected title drops any loaded key, so FindByKeyId can never return it.
        if (!t.Protected()) {
            files.keyId.clear();
            files.key.clear();
            continue;
        }
        // Existing keys are kept across restarts. Only a protected title without a key gets a
        // random 16-byte id and key from the system generator. The id is stored as 32 upper-case
        // hex characters, which passes LoadKeys' length check.
        if (files.keyId.isEmpty()) {
            QByteArray id(16, Qt::Uninitialized), key(16, Qt::Uninitialized);
            QRandomGenerator::system()->generate(id.begin(), id.end());
            QRandomGenerator::system()->generate(key.begin(), key.end());
            files.keyId = QString::fromLatin1(id.toHex().toUpper());
            files.key = key;
            newKeys = true;
        }
    }
    // Keys are saved before any packaging, so no film is encrypted with a key that is not on disk.
    if (newKeys && !SaveKeys(why)) return false;

    const int total = int(m_catalogue.Titles().size());
    int n = 0;
    for (const CatalogueTitle& t : m_catalogue.Titles()) {
        ++n;
        // Stop is checked between titles; within a title RunTool checks it while ffmpeg runs.
        if (stop && stop->load()) {
            if (why) *why = QStringLiteral("stopped");
            return false;
        }
        FilmFiles& files = m_films[t.vtiId];
        files.film = m_folder + QStringLiteral("/films/") + t.vtiId + QStringLiteral(".wmv");
        files.subtitles =
            m_folder + QStringLiteral("/films/") + t.vtiId + QStringLiteral("_SMI.smi");
        files.poster = m_folder + QStringLiteral("/posters/") + t.vtiId + QStringLiteral(".jpg");
        const QString clear =
            m_folder + QStringLiteral("/clear/") + t.vtiId + QStringLiteral(".wmv");
        QJsonObject entry = manifest.value(t.vtiId).toObject();
        const QString clearPrint = ClearFingerprint(t);
        const QString packPrint = PackFingerprint(t, base, files.keyId);
        const QString label =
            QStringLiteral("[%1/%2] %3 (%4)").arg(n).arg(total).arg(t.title, t.vtiId);
        QElapsedTimer timer;
        timer.start();
        QStringList done;
        // The clear film and the poster are rebuilt together when the clear print changed or
        // either file is missing.
        if (entry.value(QStringLiteral("clear")).toString() != clearPrint ||
            !QFileInfo::exists(clear) || !QFileInfo::exists(files.poster)) {
            if (progress)
                progress(label + QStringLiteral(": making the film (%1 s)...").arg(t.seconds));
            if (!MakeClear(t, clear, stop, why) || !MakePoster(clear, files.poster, stop, why))
                return false;
            entry[QStringLiteral("clear")] = clearPrint;
            // Dropping the package print forces the new clear film to be repackaged below.
            entry.remove(QStringLiteral("film"));
            done << QStringLiteral("film made") << QStringLiteral("poster");
        }
        if (entry.value(QStringLiteral("film")).toString() != packPrint ||
            !QFileInfo::exists(files.film)) {
            if (!Package(t, clear, files.film, base, files, why)) return false;
            entry[QStringLiteral("film")] = packPrint;
            done << (t.Protected() ? QStringLiteral("packaged, encrypted")
                                   : QStringLiteral("packaged, unprotected"));
        }
        // The subtitles are compared byte for byte with the file on disk and rewritten only when
        // they differ or the file cannot be read.
        const QByteArray sami = Sami(t);
        QFile existing(files.subtitles);
        if (!existing.open(QIODevice::ReadOnly) || existing.readAll() != sami) {
            if (!WriteAtomic(files.subtitles, sami)) {
                if (why) *why = QStringLiteral("cannot write %1").arg(files.subtitles);
                return false;
            }
            done << QStringLiteral("subtitles");
        }
        // The manifest is written after each title, so a stop or failure keeps the work already
        // done for earlier titles.
        manifest[t.vtiId] = entry;
        if (!WriteAtomic(manifestPath, QJsonDocument(manifest).toJson())) {
            if (why) *why = QStringLiteral("cannot write %1").arg(manifestPath);
            return false;
        }
        // The progress line says "ready (kept)" when nothing was rebuilt; otherwise it lists the
        // steps with the elapsed seconds to one decimal, e.g. "subtitles in 0.0 s".
        if (progress)
            progress(
                label + QStringLiteral(": ") +
                (done.isEmpty()
                     ? QStringLiteral("ready (kept)")
                     : done.join(QStringLiteral(", ")) +
                           QStringLiteral(" in %1 s").arg(timer.elapsed() / 1000.0, 0, 'f', 1)));
    }
    return true;
}

}  // namespace service
