#pragma once
// The service's films, made on first start and kept in its folder: per title a
// clear WMV made by ffmpeg (test pattern in the title's colour with its name
// drawn, two audio streams with distinct tones), the packaged film (language
// tags, typed attributes, protection and encryption), SAMI subtitles in French
// and English, and a JPEG poster. Content keys are kept so that licences issued
// before a restart stay valid.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <atomic>
#include <functional>

#include "service/Catalogue.h"

namespace service {

struct FilmFiles {
    QString vtiId;
    QString film;       // packaged film
    QString subtitles;  // SAMI
    QString poster;     // JPEG
    QString keyId;      // empty for an unprotected film
    QByteArray key;
};

class FilmLibrary {
public:
    FilmLibrary(const QString& folder, const Catalogue& catalogue);

    // Makes what is missing or stale. `base` is the service's address, written
    // into the films' licence URL. `progress` receives one line per step; `stop`
    // ends the work early (false). False with `why` on failure.
    bool Prepare(const QString& base, const std::function<void(const QString&)>& progress,
                 const std::atomic<bool>* stop, QString* why);

    const FilmFiles* Find(const QString& vtiId) const;
    const FilmFiles* FindByKeyId(const QString& keyId) const;
    QMap<QString, QString> KeyIds() const;

    // The SAMI document of a title (two language classes, timed captions).
    static QByteArray Sami(const CatalogueTitle& t);
    // The title as drawn on the film: at most two lines.
    static QString DrawnTitle(const QString& title);

private:
    bool LoadKeys(QString* why);
    bool SaveKeys(QString* why) const;
    bool MakeClear(const CatalogueTitle& t, const QString& path, const std::atomic<bool>* stop,
                   QString* why) const;
    bool MakePoster(const QString& clear, const QString& path, const std::atomic<bool>* stop,
                    QString* why) const;
    bool Package(const CatalogueTitle& t, const QString& clear, const QString& path,
                 const QString& base, FilmFiles& files, QString* why) const;

    QString m_folder;
    const Catalogue& m_catalogue;
    QMap<QString, FilmFiles> m_films;
};

}  // namespace service
