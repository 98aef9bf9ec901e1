/*
 * Parses the catalogue JSON into validated CatalogueTitle records and serves lookups by vti_id or
 * vhi_id; Embedded parses the built-in JSON once, on first use, and aborts the process if it is
 * invalid. kRightsNames is the single table behind both directions of the rights-name mapping.
 */
#include "service/Catalogue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "service/CatalogueData.h"

namespace service {

namespace {

struct RightsName {
    RightsModel model;
    const char* name;
};
constexpr RightsName kRightsNames[] = {
    {RightsModel::Unlimited, "unlimited"},
    {RightsModel::Rental, "rental"},
    {RightsModel::RentalExpired, "rental-expired"},
    {RightsModel::Plays, "plays"},
    {RightsModel::FirstUse, "first-use"},
    {RightsModel::Transfer, "transfer"},
    {RightsModel::Trailer, "trailer"},
};

QStringList Strings(const QJsonValue& v) {
    QStringList out;
    // A non-array value yields an empty list, and non-string elements become empty strings.
    for (const QJsonValue& e : v.toArray()) out << e.toString();
    return out;
}

}  // namespace

QString Catalogue::RightsName(RightsModel model) {
    for (const auto& r : kRightsNames)
        if (r.model == model) return QString::fromLatin1(r.name);
    // A model missing from kRightsNames gives an empty name.
    return QString();
}

bool Catalogue::RightsFromName(const QString& name, RightsModel& out) {
    for (const auto& r : kRightsNames)
        if (name == QLatin1String(r.name)) {
            out = r.model;
            return true;
        }
    return false;
}

bool Catalogue::Parse(const QByteArray& json, Catalogue& out, QString* why) {
    auto fail = [&](const QString& text) {
        if (why) *why = text;
        return false;
    };
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (doc.isNull()) return fail(error.errorString());
    // A root that is not an object, or has no titles array, reads as an empty array and is refused
    // as "no titles".
    const QJsonArray titles = doc.object().value(QStringLiteral("titles")).toArray();
    if (titles.isEmpty()) return fail(QStringLiteral("no titles"));
    static const QRegularExpression kId(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    static const QRegularExpression kColour(QStringLiteral("^0x[0-9A-Fa-f]{6}$"));
    // Titles are collected in a local catalogue and copied to out only after every title passes,
    // so out is untouched on failure.
    Catalogue c;
    for (const QJsonValue& v : titles) {
        const QJsonObject o = v.toObject();
        CatalogueTitle t;
        t.vtiId = o.value(QStringLiteral("vti_id")).toString();
        t.vhiId = o.value(QStringLiteral("vhi_id")).toString();
        t.titId = o.value(QStringLiteral("tit_id")).toString();
        t.title = o.value(QStringLiteral("title")).toString();
        t.adult = o.value(QStringLiteral("adult")).toBool();
        // Identifiers become file names and query values: keep them plain.
        if (!kId.match(t.vtiId).hasMatch() || !kId.match(t.vhiId).hasMatch())
            return fail(QStringLiteral("bad identifiers for \"%1\"").arg(t.title));
        if (t.title.isEmpty()) return fail(QStringLiteral("title %1 has no name").arg(t.vtiId));
        // Duplicates are found by searching the titles accepted so far, so both identifiers must
        // be unique across the file; parsing is therefore quadratic in the number of titles.
        if (c.Find(t.vtiId) || c.FindByVhi(t.vhiId))
            return fail(QStringLiteral("title %1 is listed twice").arg(t.vtiId));
        if (!RightsFromName(o.value(QStringLiteral("rights")).toString(), t.rights))
            return fail(QStringLiteral("title %1 has an unknown rights model").arg(t.vtiId));
        t.days = o.value(QStringLiteral("days")).toInt();
        t.count = o.value(QStringLiteral("count")).toInt();
        if ((t.rights == RightsModel::Rental || t.rights == RightsModel::RentalExpired) &&
            t.days <= 0)
            return fail(QStringLiteral("rental %1 needs days").arg(t.vtiId));
        if ((t.rights == RightsModel::Plays || t.rights == RightsModel::Transfer) &&
            (t.count <= 0 || t.count > 255))
            return fail(QStringLiteral("title %1 needs a count of 1 to 255").arg(t.vtiId));
        // A missing or non-string colour falls back to 0x808080, which then passes the pattern
        // check.
        t.colour = o.value(QStringLiteral("colour")).toString(QStringLiteral("0x808080"));
        if (!kColour.match(t.colour).hasMatch())
            return fail(QStringLiteral("title %1 has a bad colour").arg(t.vtiId));
        const QJsonArray tones = o.value(QStringLiteral("tones")).toArray();
        // The tones are read only from an array of exactly two; otherwise, and per entry when it
        // is not a number, 440 and 660 are kept.
        if (tones.size() == 2) {
            t.toneFr = tones.at(0).toInt(440);
            t.toneEn = tones.at(1).toInt(660);
        }
        t.seconds = o.value(QStringLiteral("seconds")).toInt(20);
        // The range checks also apply to the defaults, so a title without tones or seconds is
        // valid: 440 Hz, 660 Hz, 20 seconds.
        if (t.seconds < 1 || t.seconds > 600 || t.toneFr < 20 || t.toneEn < 20 ||
            t.toneFr > 20000 || t.toneEn > 20000)
            return fail(QStringLiteral("title %1 has a bad film length or tone").arg(t.vtiId));
        t.year = o.value(QStringLiteral("year")).toString();
        t.directors = Strings(o.value(QStringLiteral("directors")));
        t.actors = Strings(o.value(QStringLiteral("actors")));
        t.synopsis = o.value(QStringLiteral("synopsis")).toString();
        c.m_titles << t;
    }
    out = c;
    return true;
}

const Catalogue& Catalogue::Embedded() {
    // A function-local static is initialised once even under concurrent first calls, so the JSON
    // is parsed only once per process.
    static const Catalogue catalogue = [] {
        Catalogue c;
        QString why;
        if (!Parse(QByteArray(kCatalogueJson), c, &why))
            qFatal("embedded catalogue: %s", qPrintable(why));
        return c;
    }();
    return catalogue;
}

const CatalogueTitle* Catalogue::Find(const QString& vtiId) const {
    // Returns a pointer into m_titles, valid while this catalogue lives unchanged; the search is
    // linear.
    for (const CatalogueTitle& t : m_titles)
        if (t.vtiId == vtiId) return &t;
    return nullptr;
}

const CatalogueTitle* Catalogue::FindByVhi(const QString& vhiId) const {
    for (const CatalogueTitle& t : m_titles)
        if (t.vhiId == vhiId) return &t;
    return nullptr;
}

}  // namespace service
