#include "automation/ItemFromXml.h"

#include <cstring>

#include "app/base/Log.h"
#include "online/XmlText.h"
#include "store/CDM.h"
#include "store/DownloadListKeys.h"

using xmltext::Node;

namespace {

// The raw text of a `description` element: from one character after the end of
// its name in the start tag up to the first "</description" of the document.
// Empty when the document holds no such closing tag, or only one before the start.
QString RawDescription(const xmltext::Document& doc, const Node* element) {
    static const char kClose[] = "</description";
    const char* begin = doc.Begin();
    const char* end = begin + doc.Length();
    const char* from = element->name() + element->name_size() + 1;
    const char* close = std::strstr(begin, kClose);
    if (!close || close < from || from > end) return {};
    return QString::fromUtf8(from, close - from);
}

}  // namespace

QString SubtitleAddress(const QString& filmAddress) {
    QString out = filmAddress;
    return out.replace(QLatin1String(".wmv"), QLatin1String("_SMI.smi"), Qt::CaseSensitive);
}

int ItemFromXml(const QString& vti_id, const std::optional<QString>& vhi_id, const QString& xml) {
    CDM* manager = CDM::Instance();
    return manager ? ItemFromXml(*manager, vti_id, vhi_id, xml) : kItemNotWellFormed;
}

int ItemFromXml(CDM& dm, const QString& vti_id, const std::optional<QString>& vhi_id,
                const QString& xml) {
    xmltext::Document doc(xml);
    QString error;
    if (!doc.Parse(&error)) {
        Log("[ItemFromXml] %s", qUtf8Printable(error));
        return kItemNotWellFormed;
    }
    const Node* root = xmltext::Child(&doc.Root(), "vod_title");
    if (!root) return kItemNoRoot;

    // Pictures: the first is file 0 (also when empty); further non-empty ones are
    // its alternatives, numbered from 1 without gaps.
    const Node* image = xmltext::Child(root, "imgurl");
    if (!image) return kItemNoAddresses;
    dm.AddFile(vti_id, 0, xmltext::ElementText(image));
    int n = 1;
    for (image = xmltext::Next(image, "imgurl"); image; image = xmltext::Next(image, "imgurl")) {
        const QString text = xmltext::ElementText(image);
        if (text.isEmpty()) continue;
        dm.SetDownloadValue(vti_id, listkey::AlternativeKey(0, n++), text);
    }

    // Films: the first is file 1 and its subtitles file 2; further non-empty ones
    // are alternatives of both.
    const Node* movie = xmltext::Child(root, "movieurl");
    if (!movie) return kItemNoAddresses;
    const QString film = xmltext::ElementText(movie);
    if (film.isEmpty()) return kItemNoAddresses;
    dm.AddFile(vti_id, 1, film);
    dm.AddFile(vti_id, 2, SubtitleAddress(film));
    int m = 1;
    for (movie = xmltext::Next(movie, "movieurl"); movie;
         movie = xmltext::Next(movie, "movieurl")) {
        const QString text = xmltext::ElementText(movie);
        if (text.isEmpty()) continue;
        dm.SetDownloadValue(vti_id, listkey::AlternativeKey(1, m), text);
        dm.SetDownloadValue(vti_id, listkey::AlternativeKey(2, m), SubtitleAddress(text));
        ++m;
    }

    if (const Node* site = xmltext::Child(root, "siteurl"))
        dm.SetDownloadValue(vti_id, listkey::SiteUrl, xmltext::ElementText(site));
    if (const Node* titid = xmltext::Child(root, "tit_id"))
        dm.SetDownloadValue(vti_id, listkey::Titid, xmltext::ElementText(titid));
    if (vhi_id) dm.SetDownloadValue(vti_id, listkey::Vhi_id, *vhi_id);

    const QString title = xmltext::ChildText(root, "title");
    if (title.isEmpty()) return kItemNoTitle;
    dm.SetDownloadValue(vti_id, listkey::Title, title);

    if (const Node* adult = xmltext::Child(root, "adult"))
        dm.SetDownloadValue(vti_id, listkey::Adult, xmltext::ElementText(adult));
    if (const Node* description = xmltext::Child(root, "description"))
        dm.SetDownloadValue(vti_id, listkey::Description, RawDescription(doc, description));
    return kItemComplete;
}
