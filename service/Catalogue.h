#pragma once
// The titles the reference service sells: identifiers, French titles, the
// details shown by the program, the rights model of each licence and what the
// film made for it looks like.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace service {

enum class RightsModel {
    Unlimited,      // plays and transfers without limit
    Rental,         // plays until `days` after the licence is issued
    RentalExpired,  // a rental whose end lies `days` before the licence was issued
    Plays,          // `count` plays
    FirstUse,       // plays for 31 days from the film's first use
    Transfer,       // unlimited plays, `count` transfers to a device
    Trailer,        // unprotected: no licence at all
};

struct CatalogueTitle {
    QString vtiId;
    QString vhiId;
    QString titId;
    QString title;
    bool adult = false;
    RightsModel rights = RightsModel::Unlimited;
    int days = 0;
    int count = 0;
    // The film: background colour (0xRRGGBB), the tones of the French and the
    // English audio stream, and its length.
    QString colour;
    int toneFr = 440;
    int toneEn = 660;
    int seconds = 20;
    QString year;
    QStringList directors;
    QStringList actors;
    QString synopsis;  // may hold the program's mark-up (<b>, <u>, <br></br>)

    bool Protected() const { return rights != RightsModel::Trailer; }
};

class Catalogue {
public:
    // Reads the catalogue's JSON; false with `why` on a malformed or incomplete file.
    static bool Parse(const QByteArray& json, Catalogue& out, QString* why = nullptr);
    // The catalogue built into the service.
    static const Catalogue& Embedded();

    const QList<CatalogueTitle>& Titles() const { return m_titles; }
    const CatalogueTitle* Find(const QString& vtiId) const;
    const CatalogueTitle* FindByVhi(const QString& vhiId) const;

    static QString RightsName(RightsModel model);
    static bool RightsFromName(const QString& name, RightsModel& out);

private:
    QList<CatalogueTitle> m_titles;
};

}  // namespace service
