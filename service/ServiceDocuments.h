#pragma once
// The documents the reference service answers with: the title XML, the
// recommendations, the update answer, the catalogue listing, the redirect pages
// and the shop page. `base` is the service's own address ("http://127.0.0.1:PORT").
#include <QByteArray>
#include <QMap>
#include <QString>

#include "service/Catalogue.h"

namespace service {

class ServiceDocuments {
public:
    // Addresses of a title's files; `mirror` gives the alternative server's copy.
    static QString FilmUrl(const QString& base, const CatalogueTitle& t, bool mirror = false);
    static QString SubtitlesUrl(const QString& base, const CatalogueTitle& t, bool mirror = false);
    static QString PosterUrl(const QString& base, const CatalogueTitle& t, bool mirror = false);
    static QString SiteUrl(const QString& base, const CatalogueTitle& t);
    // Empty for an unprotected title (no key id).
    static QString LicenceUrl(const QString& base, const QString& keyId);

    // The details fragment kept in the description: year, directors, actors, synopsis.
    static QByteArray DetailsFragment(const CatalogueTitle& t);
    // The title XML (root `vod_title`), UTF-8.
    static QByteArray TitleXml(const QString& base, const CatalogueTitle& t);
    // Recommended titles of one area (`adult`), pictures of every other one named
    // ".jpeg" (the program asks for ".jpg").
    static QByteArray RecommendationsXml(const QString& base, const Catalogue& c, bool adult);
    // The update answer: an offer of `version` with its installer address, or no
    // offer when `version` is empty.
    static QByteArray UpdateXml(const QString& base, const QString& version,
                                const QString& partner);
    // The catalogue as JSON; `keyIds` maps vti_id to the film's key id.
    // The catalogue as tab-separated lines for scripts: vti_id, vhi_id, rights,
    // days, count, licence_url, title.
    static QByteArray CatalogueText(const QString& base, const Catalogue& c,
                                    const QMap<QString, QString>& keyIds);
    static QByteArray CatalogueJson(const QString& base, const Catalogue& c,
                                    const QMap<QString, QString>& keyIds);
    // A small page naming the page asked for; `title` is null when none applies.
    static QByteArray RedirectPage(const QString& base, const QString& page, const QString& partner,
                                   const CatalogueTitle* title, bool withAdultPassword);
    static QByteArray ShopPage(const QString& base, const Catalogue& c,
                               const QMap<QString, QString>& keyIds);

    // Text escaped for XML and HTML character data and attribute values.
    static QString Escape(const QString& text);
};

}  // namespace service
