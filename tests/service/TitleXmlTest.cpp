// The title XML of every catalogue title, read the way the program reads it:
// rapidxml in place without entity translation or string terminators, element
// text its own value or else a first CDATA child, taken verbatim.
#include <gtest/gtest.h>

#include <QString>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <vector>

#include "service/Catalogue.h"
#include "service/ServiceDocuments.h"

using service::Catalogue;
using service::CatalogueTitle;
using service::RightsModel;
using service::ServiceDocuments;

namespace {

// Parses the way the program does. Without entity translation an &amp; stays literal, and without
// terminators every text must be read with its size.
constexpr int kFlags =
    rapidxml::parse_no_entity_translation | rapidxml::parse_no_string_terminators;
// A fixed base URL, because the documents are built without a running service.
const QString kBase = QStringLiteral("http://127.0.0.1:8180");

// Returns the element's own text, or else the text of a first child that is CDATA, or else empty.
// Sizes are used because the parsed strings are not terminated.
std::string Text(const rapidxml::xml_node<char>* n) {
    if (!n) return {};
    if (n->value_size() > 0) return std::string(n->value(), n->value_size());
    const auto* first = n->first_node();
    if (first && first->type() == rapidxml::node_cdata)
        return std::string(first->value(), first->value_size());
    return {};
}

// Collects the text of each direct child with the given name, in document order.
std::vector<std::string> All(const rapidxml::xml_node<char>* parent, const char* name) {
    std::vector<std::string> out;
    for (auto* n = parent->first_node(name); n; n = n->next_sibling(name)) out.push_back(Text(n));
    return out;
}

}  // namespace

// Every title gives a complete record: pictures, films (the first one ending in
// .wmv, so that the subtitles are found beside it), site, title id, title as in
// the catalogue, adult flag and a details fragment with all its parts.
TEST(TitleXmlTest, EveryCatalogueTitleIsComplete) {
    const Catalogue& c = Catalogue::Embedded();
    for (const CatalogueTitle& t : c.Titles()) {
        SCOPED_TRACE(t.vtiId.toStdString());
        std::string xml = ServiceDocuments::TitleXml(kBase, t).toStdString();
        rapidxml::xml_document<char> doc;
        // rapidxml parses in place, so xml must stay alive and unchanged while its nodes are read.
        ASSERT_NO_THROW(doc.parse<kFlags>(xml.data()));
        const auto* root = doc.first_node("vod_title");
        ASSERT_NE(root, nullptr);
        const auto images = All(root, "imgurl");
        const auto films = All(root, "movieurl");
        ASSERT_GE(images.size(), 1u);
        ASSERT_GE(films.size(), 1u);
        // The first picture must be /posters/<vti>.jpg and the first film /films/<vti>.wmv, both
        // on kBase.
        EXPECT_EQ(images[0],
                  (kBase + QStringLiteral("/posters/%1.jpg").arg(t.vtiId)).toStdString());
        EXPECT_EQ(films[0], (kBase + QStringLiteral("/films/%1.wmv").arg(t.vtiId)).toStdString());
        for (const auto& f : films) EXPECT_NE(f.find(".wmv"), std::string::npos);
        EXPECT_EQ(Text(root->first_node("title")), t.title.toStdString());
        EXPECT_EQ(Text(root->first_node("tit_id")), t.titId.toStdString());
        EXPECT_EQ(Text(root->first_node("adult")), t.adult ? "true" : "false");
        const std::string site = Text(root->first_node("siteurl"));
        EXPECT_EQ(site, ServiceDocuments::SiteUrl(kBase, t).toStdString());
        // Because entities are not decoded, an &amp; here would reach the program as five literal
        // characters.
        EXPECT_EQ(site.find("&amp;"), std::string::npos)
            << "an entity would reach the program undecoded";

        // The description is kept as raw text; it must itself be a details fragment.
        const auto* description = root->first_node("description");
        ASSERT_NE(description, nullptr);
        // The fragment is wrapped in one d element so that rapidxml sees a single root.
        std::string fragment = "<d>" + ServiceDocuments::DetailsFragment(t).toStdString() + "</d>";
        rapidxml::xml_document<char> details;
        ASSERT_NO_THROW(details.parse<kFlags>(fragment.data()));
        const auto* d = details.first_node("d");
        EXPECT_EQ(Text(d->first_node("year")), t.year.toStdString());
        ASSERT_NE(d->first_node("directors"), nullptr);
        // The counts of director and actor elements must equal the catalogue's lists.
        EXPECT_EQ(All(d->first_node("directors"), "director").size(), size_t(t.directors.size()));
        ASSERT_NE(d->first_node("actors"), nullptr);
        EXPECT_EQ(All(d->first_node("actors"), "actor").size(), size_t(t.actors.size()));
        ASSERT_NE(d->first_node("synopsis"), nullptr);
    }
}

// The catalogue holds what the demo and the end-to-end tests rely on.
TEST(TitleXmlTest, CatalogueCoversEveryRightsModel) {
    const Catalogue& c = Catalogue::Embedded();
    // Needs at least eight titles, and at least one title for each of the seven rights models
    // listed.
    EXPECT_GE(c.Titles().size(), 8);
    for (RightsModel m :
         {RightsModel::Unlimited, RightsModel::Rental, RightsModel::RentalExpired,
          RightsModel::Plays, RightsModel::FirstUse, RightsModel::Transfer, RightsModel::Trailer}) {
        bool found = false;
        for (const CatalogueTitle& t : c.Titles()) found = found || t.rights == m;
        EXPECT_TRUE(found) << Catalogue::RightsName(m).toStdString();
    }
    int adult = 0, ampersand = 0, accents = 0, longTitles = 0, markup = 0;
    for (const CatalogueTitle& t : c.Titles()) {
        adult += t.adult;
        ampersand += t.title.contains(QLatin1Char('&'));
        // A title reads differently in Latin-1 and UTF-8 only when it has non-ASCII characters,
        // and at least three such titles are required.
        accents += t.title.toLatin1() != t.title.toUtf8();
        longTitles += t.title.size() > 80;
        markup +=
            t.synopsis.contains(QLatin1String("<b>")) || t.synopsis.contains(QLatin1String("<u>"));
        // Each film must last between 20 and 60 seconds.
        EXPECT_GE(t.seconds, 20);
        EXPECT_LE(t.seconds, 60);
    }
    EXPECT_GE(adult, 1);
    EXPECT_GE(ampersand, 1);
    EXPECT_GE(accents, 3);
    EXPECT_GE(longTitles, 1);
    EXPECT_GE(markup, 1);
}

TEST(TitleXmlTest, MalformedCataloguesAreRefused) {
    // Each entry breaks one rule: not JSON, no titles, a path-like id, an empty title, unknown
    // rights, a rental without days, a play count of zero, a colour not in the 0x form, or a
    // repeated vti_id.
    const char* bad[] = {
        "not json",
        R"({"titles": []})",
        R"({"titles": [{"vti_id": "../x", "vhi_id": "1", "title": "t", "rights": "unlimited"}]})",
        R"({"titles": [{"vti_id": "1", "vhi_id": "1", "title": "", "rights": "unlimited"}]})",
        R"({"titles": [{"vti_id": "1", "vhi_id": "1", "title": "t", "rights": "forever"}]})",
        R"({"titles": [{"vti_id": "1", "vhi_id": "1", "title": "t", "rights": "rental"}]})",
        R"({"titles": [{"vti_id": "1", "vhi_id": "1", "title": "t", "rights": "plays", "count": 0}]})",
        R"({"titles": [{"vti_id": "1", "vhi_id": "1", "title": "t", "rights": "unlimited", "colour": "red"}]})",
        R"({"titles": [{"vti_id": "1", "vhi_id": "1", "title": "t", "rights": "unlimited"},
                       {"vti_id": "1", "vhi_id": "2", "title": "u", "rights": "unlimited"}]})",
    };
    for (const char* json : bad) {
        Catalogue c;
        QString why;
        // Parse must refuse each one and say why.
        EXPECT_FALSE(Catalogue::Parse(QByteArray(json), c, &why)) << json;
        EXPECT_FALSE(why.isEmpty()) << json;
    }
}

// The update answer offers a version only when one is configured.
TEST(TitleXmlTest, UpdateAnswer) {
    // With no version configured, the answer must still parse but hold no update_vm element.
    std::string none =
        ServiceDocuments::UpdateXml(kBase, QString(), QStringLiteral("kv")).toStdString();
    rapidxml::xml_document<char> a;
    ASSERT_NO_THROW(a.parse<kFlags>(none.data()));
    EXPECT_EQ(a.first_node("update_vm"), nullptr);

    std::string offer =
        ServiceDocuments::UpdateXml(kBase, QStringLiteral("2.1.0.5"), QStringLiteral("kv"))
            .toStdString();
    rapidxml::xml_document<char> b;
    ASSERT_NO_THROW(b.parse<kFlags>(offer.data()));
    const auto* u = b.first_node("update_vm");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(Text(u->first_node("version")), "2.1.0.5");
    // The installer URL combines the base URL, the partner code and the offered version.
    EXPECT_EQ(Text(u->first_node("dl_url")),
              (kBase + QStringLiteral("/download/inst_vm_kv_2.1.0.5.exe")).toStdString());
}
