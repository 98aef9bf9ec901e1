/*
 * Builds the service's answers as UTF-8 bytes from catalogue titles. The URL helpers derive every
 * address from `base` and a title's vtiId, and the document builders embed those addresses.
 * TitleXml and RecommendationsXml produce XML, CatalogueText and CatalogueJson list the titles for
 * scripts, and RedirectPage and ShopPage produce HTML. Title text goes through Escape or
 * TextElement before it reaches markup, while vtiId and the synopsis are inserted as they stand.
 */
#include "service/ServiceDocuments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace service {

namespace {

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Wraps text that is already prepared; it escapes nothing itself.
QString Element(const char* name, const QString& text) {
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), text);
}

// Text holding characters XML must escape is written as a CDATA section: the
// program keeps element text verbatim, so an entity would reach it undecoded.
QString TextElement(const char* name, const QString& text) {
    const bool plain = !text.contains(QLatin1Char('&')) && !text.contains(QLatin1Char('<')) &&
                       !text.contains(QLatin1Char('>'));
    // A CDATA section cannot contain "]]>", so such text falls back to entity escaping.
    if (plain || text.contains(QLatin1String("]]>")))
        return Element(name, ServiceDocuments::Escape(text));
    return QStringLiteral("<%1><![CDATA[%2]]></%1>").arg(QLatin1String(name), text);
}

}  // namespace

// Qt's toHtmlEscaped replaces &, <, > and the double quote. That is enough for element text and
// for attributes, all of which are written double-quoted here.
QString ServiceDocuments::Escape(const QString& text) {
    return text.toHtmlEscaped();
}

QString ServiceDocuments::FilmUrl(const QString& base, const CatalogueTitle& t, bool mirror) {
    return base + (mirror ? QStringLiteral("/mirror") : QString()) + QStringLiteral("/films/") +
           t.vtiId + QStringLiteral(".wmv");
}

QString ServiceDocuments::SubtitlesUrl(const QString& base, const CatalogueTitle& t, bool mirror) {
    QString url = FilmUrl(base, t, mirror);
    // Derived from the film address, so ".../films/V1.wmv" becomes ".../films/V1_SMI.smi". Every
    // ".wmv" in the address is replaced.
    url.replace(QLatin1String(".wmv"), QLatin1String("_SMI.smi"));
    return url;
}

QString ServiceDocuments::PosterUrl(const QString& base, const CatalogueTitle& t, bool mirror) {
    return base + (mirror ? QStringLiteral("/mirror") : QString()) + QStringLiteral("/posters/") +
           t.vtiId + QStringLiteral(".jpg");
}

QString ServiceDocuments::SiteUrl(const QString& base, const CatalogueTitle& t) {
    // The address holds "&", so TitleXml's TextElement writes it as CDATA.
    return base + QStringLiteral("/DMredirect.do?page=title&partner=kv&vtiId=") + t.vtiId;
}

QString ServiceDocuments::LicenceUrl(const QString& base, const QString& keyId) {
    // With no key id there is no licence address; the builders write the empty string where the
    // address would go.
    if (keyId.isEmpty()) return QString();
    return base + QStringLiteral("/licence.do?kid=") + keyId;
}

QByteArray ServiceDocuments::DetailsFragment(const CatalogueTitle& t) {
    QString d;
    // Each part appears only when the title has it. The year and the names are escaped.
    if (!t.year.isEmpty()) d += Element("year", Escape(t.year));
    auto people = [&](const char* group, const char* one, const QStringList& names) {
        if (names.isEmpty()) return;
        QString inner;
        for (const QString& n : names) inner += Element(one, Escape(n));
        d += Element(group, inner);
    };
    people("directors", "director", t.directors);
    people("actors", "actor", t.actors);
    // The synopsis keeps its mark-up: it is the program's own, written well-formed.
    if (!t.synopsis.isEmpty()) d += Element("synopsis", t.synopsis);
    return d.toUtf8();
}

QByteArray ServiceDocuments::TitleXml(const QString& base, const CatalogueTitle& t) {
    QString x = QString::fromLatin1(kXmlDeclaration);
    x += QStringLiteral("<vod_title>\n");
    // vti_id goes in unescaped; the other title texts are escaped or wrapped.
    x += Element("vti_id", t.vtiId) + QLatin1Char('\n');
    x += Element("tit_id", Escape(t.titId)) + QLatin1Char('\n');
    x += TextElement("title", t.title) + QLatin1Char('\n');
    x += Element("adult", t.adult ? QStringLiteral("true") : QStringLiteral("false")) +
         QLatin1Char('\n');
    // Each file is listed twice, with the primary address first and the mirror second.
    x += Element("imgurl", PosterUrl(base, t)) + QLatin1Char('\n');
    x += Element("imgurl", PosterUrl(base, t, true)) + QLatin1Char('\n');
    x += Element("movieurl", FilmUrl(base, t)) + QLatin1Char('\n');
    x += Element("movieurl", FilmUrl(base, t, true)) + QLatin1Char('\n');
    x += TextElement("siteurl", SiteUrl(base, t)) + QLatin1Char('\n');
    x += Element("rights", Catalogue::RightsName(t.rights)) + QLatin1Char('\n');
    // The fragment is already markup, so it is inserted as is and not escaped again.
    x += QStringLiteral("<description>") + QString::fromUtf8(DetailsFragment(t)) +
         QStringLiteral("</description>\n");
    x += QStringLiteral("</vod_title>\n");
    return x.toUtf8();
}

QByteArray ServiceDocuments::RecommendationsXml(const QString& base, const Catalogue& c,
                                                bool adult) {
    QString x = QString::fromLatin1(kXmlDeclaration);
    x += QStringLiteral("<recommandations>\n");
    int n = 0;
    for (const CatalogueTitle& t : c.Titles()) {
        // Only titles of the requested area are listed, and `n` counts only those. With three
        // matching titles, only the second gets ".jpeg".
        if (t.adult != adult) continue;
        QString picture = PosterUrl(base, t);
        if (n++ % 2 == 1) picture.replace(QLatin1String(".jpg"), QLatin1String(".jpeg"));
        x += QStringLiteral("<vod_title>") + Element("vti_id", t.vtiId) +
             Element("title", Escape(t.title)) + Element("imgurl", picture) +
             QStringLiteral("</vod_title>\n");
    }
    x += QStringLiteral("</recommandations>\n");
    return x.toUtf8();
}

QByteArray ServiceDocuments::UpdateXml(const QString& base, const QString& version,
                                       const QString& partner) {
    // Example: version "2.1" and partner "kv" offer base + "/download/inst_vm_kv_2.1.exe". With no
    // version the answer is a bare `no_update` element.
    if (version.isEmpty()) return QByteArray(kXmlDeclaration) + "<no_update/>\n";
    const QString url = base + QStringLiteral("/download/inst_vm_") + partner + QLatin1Char('_') +
                        version + QStringLiteral(".exe");
    QString x = QString::fromLatin1(kXmlDeclaration);
    x += QStringLiteral("<update_vm>") + Element("version", Escape(version)) +
         Element("dl_url", Escape(url)) + QStringLiteral("</update_vm>\n");
    return x.toUtf8();
}

QByteArray ServiceDocuments::CatalogueText(const QString& base, const Catalogue& c,
                                           const QMap<QString, QString>& keyIds) {
    QString out;
    for (const CatalogueTitle& t : c.Titles()) {
        // Tabs in a title become spaces so that the title cannot add a column. The title stays
        // last on its line.
        QString title = t.title;
        title.replace(QLatin1Char('\t'), QLatin1Char(' '));
        out += QStringList{t.vtiId,
                           t.vhiId,
                           Catalogue::RightsName(t.rights),
                           QString::number(t.days),
                           QString::number(t.count),
                           LicenceUrl(base, keyIds.value(t.vtiId)),
                           title}
                   .join(QLatin1Char('\t')) +
               QLatin1Char('\n');
    }
    return out.toUtf8();
}

QByteArray ServiceDocuments::CatalogueJson(const QString& base, const Catalogue& c,
                                           const QMap<QString, QString>& keyIds) {
    QJsonArray titles;
    for (const CatalogueTitle& t : c.Titles()) {
        QJsonObject o;
        o[QStringLiteral("vti_id")] = t.vtiId;
        o[QStringLiteral("vhi_id")] = t.vhiId;
        o[QStringLiteral("tit_id")] = t.titId;
        o[QStringLiteral("title")] = t.title;
        o[QStringLiteral("adult")] = t.adult;
        o[QStringLiteral("rights")] = Catalogue::RightsName(t.rights);
        // A zero days or count value is left out of the object rather than written as 0.
        if (t.days) o[QStringLiteral("days")] = t.days;
        if (t.count) o[QStringLiteral("count")] = t.count;
        // A title missing from keyIds gets an empty key_id and an empty licence_url.
        o[QStringLiteral("key_id")] = keyIds.value(t.vtiId);
        o[QStringLiteral("licence_url")] = LicenceUrl(base, keyIds.value(t.vtiId));
        // This is the same title XML address the shop page's script fetches before ordering.
        o[QStringLiteral("title_xml")] =
            base + QStringLiteral("/GetXmlVodTitle.do?vtiId=") + t.vtiId;
        o[QStringLiteral("film")] = FilmUrl(base, t);
        o[QStringLiteral("subtitles")] = SubtitlesUrl(base, t);
        o[QStringLiteral("poster")] = PosterUrl(base, t);
        o[QStringLiteral("seconds")] = t.seconds;
        titles.append(o);
    }
    QJsonObject root;
    root[QStringLiteral("titles")] = titles;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QByteArray ServiceDocuments::RedirectPage(const QString& base, const QString& page,
                                          const QString& partner, const CatalogueTitle* title,
                                          bool withAdultPassword) {
    // Page names shown as headings. An unknown page gets an empty heading but is still named in
    // the body.
    static const QMap<QString, QString> kNames = {
        {QStringLiteral("home"), QStringLiteral("Accueil")},
        {QStringLiteral("faq"), QStringLiteral("Questions fréquentes")},
        {QStringLiteral("title"), QStringLiteral("Fiche du film")},
        {QStringLiteral("lost_adultpwd"), QStringLiteral("Code parental oublié")},
        {QStringLiteral("create_adultpwd"), QStringLiteral("Créer le code parental")},
    };
    // The multi-argument arg fills all markers in one pass, so a "%" marker inside escaped text is
    // not substituted again.
    QString body =
        QStringLiteral("<h1>%1</h1>\n<p>page: <code>%2</code>, partner: <code>%3</code></p>\n")
            .arg(Escape(kNames.value(page)), Escape(page), Escape(partner));
    if (title) {
        body +=
            QStringLiteral(
                "<h2>%1</h2>\n<img src=\"%2\" alt=\"\" width=\"160\">\n<p>vtiId: %3</p>\n")
                .arg(Escape(title->title), Escape(PosterUrl(base, *title)), Escape(title->vtiId));
        // The parental-code line appears only on a title's page.
        if (withAdultPassword) body += QStringLiteral("<p>Code parental transmis.</p>\n");
    }
    body += QStringLiteral("<p><a href=\"/\">Retour à la boutique</a></p>\n");
    return (QStringLiteral(
                "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><title>") +
            Escape(kNames.value(page)) + QStringLiteral(" – KOVAL</title></head><body>\n") + body +
            QStringLiteral("</body></html>\n"))
        .toUtf8();
}

QByteArray ServiceDocuments::ShopPage(const QString& base, const Catalogue& c,
                                      const QMap<QString, QString>& keyIds) {
    QString rows;
    for (const CatalogueTitle& t : c.Titles()) {
        // Empty for a title without a key id. This leaves data-licence empty, so the script skips
        // the licence request for that title.
        const QString licence = LicenceUrl(base, keyIds.value(t.vtiId));
        // Markers may repeat: %5 to %7 fill both buttons, and %5 also fills the state paragraph's
        // id, which the script looks up by vti.
        rows += QStringLiteral(
                    "<div class=\"title\"><img src=\"%1\" alt=\"\" width=\"160\" height=\"120\">"
                    "<h2>%2</h2><p class=\"rights\">%3%4</p>"
                    "<button data-vti=\"%5\" data-vhi=\"%6\" data-licence=\"%7\" "
                    "data-mode=\"rent\">Louer</button> "
                    "<button data-vti=\"%5\" data-vhi=\"%6\" data-licence=\"%7\" "
                    "data-mode=\"buy\">Acheter</button>"
                    "<p class=\"state\" id=\"state-%5\"></p></div>\n")
                    .arg(Escape(PosterUrl(base, t)), Escape(t.title),
                         Escape(Catalogue::RightsName(t.rights)),
                         t.adult ? QStringLiteral(" · adultes") : QString(), Escape(t.vtiId),
                         Escape(t.vhiId), Escape(licence));
    }
    // The browser gateway gives the page an object that forwards to the program's
    // automation object: an element of the gateway's type whose init() connects.
    static const char kScript[] = R"JS(
const CLASS_ID = "{E0060B31-3C68-4A20-8EF0-8BBA629C3FB9}";
function gateway() {
  const gate = document.getElementById("gate");
  if (!gate || typeof gate.init !== "function") return null;
  try { return gate.init(CLASS_ID) ? gate : null; } catch (e) { return null; }
}
const notice = document.getElementById("notice");
const program = gateway();
notice.textContent = program
  ? "Programme KOVAL connecté (version " + program.release + ")."
  : "La passerelle du navigateur (npTavimoGate) n'est pas installée : les boutons ne peuvent pas joindre le programme KOVAL. Utilisez tavctl ou scripts/run.sh.";
async function order(button) {
  const vti = button.dataset.vti, state = document.getElementById("state-" + vti);
  if (!program) { state.textContent = "Passerelle absente : commande impossible depuis cette page."; return; }
  const xml = await (await fetch("/GetXmlVodTitle.do?vtiId=" + vti)).text();
  const code = program.addDown(vti, button.dataset.vhi, xml, 1);
  state.textContent = "addDown : " + code;
  if (button.dataset.licence)
    state.textContent += ", licence : " + (program.getLicenseFromUrl(vti, button.dataset.licence) ? "oui" : "non");
  const timer = setInterval(() => {
    const s = program.status(vti);
    state.textContent = "état : " + s;
    if (s === "idle" || s.startsWith("error")) clearInterval(timer);
  }, 1000);
}
for (const b of document.querySelectorAll("button[data-vti]")) b.addEventListener("click", () => order(b));
)JS";
    // The script comes last in the body so that the gate element, the notice paragraph and the
    // buttons already exist when it runs. If the gate has no init or its init fails, the notice
    // says so and each click only reports that ordering is impossible. Otherwise a click fetches
    // the title XML, passes the vti, vhi and XML to addDown, and requests the licence when the
    // button has an address. It then polls status every second until the status reads "idle" or
    // begins with "error".
    return (QStringLiteral(
                "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
                "<title>Boutique KOVAL</title><style>"
                "body{font-family:Verdana,sans-serif}.title{display:inline-block;width:220px;"
                "vertical-align:top;margin:8px}#notice{padding:6px;background:#fee}"
                "</style></head><body>\n<h1>Boutique KOVAL</h1>\n"
                "<embed id=\"gate\" type=\"application/tavimodlgate\" width=\"0\" height=\"0\">\n"
                "<p id=\"notice\"></p>\n") +
            rows +
            QStringLiteral("<p><a href=\"/catalogue.json\">catalogue.json</a></p>\n<script>") +
            QString::fromUtf8(kScript) + QStringLiteral("</script>\n</body></html>\n"))
        .toUtf8();
}

}  // namespace service
