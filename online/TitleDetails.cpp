#include "online/TitleDetails.h"

#include "app/base/Log.h"
#include "online/XmlText.h"

namespace {

// The template with its first "%s" replaced by the value (the value is not read
// as a format).
QString Fill(QString format, const QString& value) {
    const qsizetype at = format.indexOf(QLatin1String("%s"));
    if (at >= 0) format.replace(at, 2, value);
    return format;
}

// The label and the names of every `itemName` child, separated by ", ", when
// there is one; then a line break in any case.
QString NameList(const xmltext::Node* list, const char* itemName, const QString& label) {
    QString out;
    if (const xmltext::Node* item = xmltext::Child(list, itemName)) {
        out += label;
        for (bool first = true; item; item = xmltext::Next(item, itemName), first = false) {
            if (!first) out += QLatin1String(", ");
            out += xmltext::ElementText(item);
        }
    }
    return out + QLatin1String("<br>");
}

}  // namespace

QString BuildTitleDetails(const QString& description, const IDetailsTexts& texts) {
    xmltext::Document doc(description);
    QString error;
    if (!doc.Parse(&error)) Log("[UpdateDetails]Parser error : %s", qUtf8Printable(error));
    const xmltext::Node* root = &doc.Root();
    QString out;
    if (const xmltext::Node* year = xmltext::Child(root, "year"))
        out += Fill(texts.Text(IDetailsTexts::kYearTemplate), xmltext::ElementText(year));
    if (const xmltext::Node* directors = xmltext::Child(root, "directors"))
        out += NameList(directors, "director", texts.Text(IDetailsTexts::kDirectorsLabel));
    if (const xmltext::Node* actors = xmltext::Child(root, "actors"))
        out += NameList(actors, "actor", texts.Text(IDetailsTexts::kActorsLabel));
    if (const xmltext::Node* synopsis = xmltext::Child(root, "synopsis"))
        out += xmltext::ElementText(synopsis);
    return out;
}
