// Title documents through the download manager into the download list file: each
// case's record is compared byte for byte with the lines it must hold.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <optional>

#include "automation/ItemFromXml.h"
#include "store/CDM.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"

namespace {

// vhi_id set to an empty string differs from nullopt: the first writes "Vhi_id=", the second
// writes no Vhi_id line.
struct TitleCase {
    const char* name;
    QString xml;
    std::optional<QString> vhi_id;
    int code;
    std::vector<QByteArray> lines;  // the record's lines less Date and LocalPath
    const char* logLine = nullptr;  // a log line the case must write
};

// Wraps the fragment in an XML declaration and a vod_title root element.
QString Doc(const char* inner) {
    return QStringLiteral("<?xml version=\"1.0\"?>\n<vod_title>") + QString::fromUtf8(inner) +
           QStringLiteral("</vod_title>");
}

const char kBase[] =
    "<imgurl>http://h/p.jpg</imgurl><movieurl>http://h/f.wmv</movieurl><title>Film</title>";

// Gives the four lines kBase yields. File2 is the film address with ".wmv" replaced by "_SMI.smi",
// so f.wmv becomes f_SMI.smi.
std::vector<QByteArray> BaseLines(std::vector<QByteArray> more) {
    std::vector<QByteArray> out = {"File0=http://h/p.jpg", "File1=http://h/f.wmv",
                                   "File2=http://h/f_SMI.smi", "Title=Film"};
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

std::vector<TitleCase> Cases() {
    // Each of the 100000 'x' becomes "<a>", giving 300000 characters of unclosed nested elements
    // before "text".
    const QString deep =
        Doc((QString(100000, QLatin1Char('x')).replace(QLatin1Char('x'), QStringLiteral("<a>")) +
             QStringLiteral("text"))
                .toUtf8()
                .constData());
    // 3 * 1024 * 1024 = 3145728 bytes of 'D' for the megabyte-sized description.
    const QByteArray bigText(3 * 1024 * 1024, 'D');
    // Case order fixes record ids T0, T1 and so on by position. An empty film address is skipped
    // in numbering, so the third film becomes Alternative1-1. The ".wmv" match is case-sensitive,
    // so ".WMV" leaves File2 equal to File1. The UTF-8 title bytes C3 89 74 C3 A9 are stored as
    // the single bytes C9 74 E9.
    return {
        {"one picture, one film, a title", Doc(kBase), std::nullopt, 0, BaseLines({}),
         "File added vti_id : %1, index : 2"},
        {"second of three films empty: the third is alternative 1",
         Doc("<imgurl>http://h/p.jpg</imgurl><movieurl>http://h/f.wmv</movieurl><movieurl></"
             "movieurl>"
             "<movieurl>http://g/f.wmv</movieurl><title>Film</title>"),
         std::nullopt, 0,
         BaseLines({"Alternative1-1=http://g/f.wmv", "Alternative2-1=http://g/f_SMI.smi"})},
        {"further pictures numbered without gaps",
         Doc("<imgurl>http://h/p.jpg</imgurl><imgurl>http://a/p.jpg</imgurl><imgurl/>"
             "<imgurl>http://b/p.jpg</imgurl><movieurl>http://h/f.wmv</movieurl><title>Film</"
             "title>"),
         std::nullopt, 0,
         BaseLines({"Alternative0-1=http://a/p.jpg", "Alternative0-2=http://b/p.jpg"})},
        {"first picture empty is still file 0",
         Doc("<imgurl></imgurl><movieurl>http://h/f.wmv</movieurl><title>Film</title>"),
         std::nullopt,
         0,
         {"File0=", "File1=http://h/f.wmv", "File2=http://h/f_SMI.smi", "Title=Film"}},
        {"every .wmv replaced in the subtitle address",
         Doc("<imgurl>p</imgurl><movieurl>http://h/a.wmv/b.wmv</movieurl><title>Film</title>"),
         std::nullopt,
         0,
         {"File0=p", "File1=http://h/a.wmv/b.wmv", "File2=http://h/a_SMI.smi/b_SMI.smi",
          "Title=Film"}},
        {"an address without .wmv is its own subtitle address",
         Doc("<imgurl>p</imgurl><movieurl>http://h/a.WMV</movieurl><title>Film</title>"),
         std::nullopt,
         0,
         {"File0=p", "File1=http://h/a.WMV", "File2=http://h/a.WMV", "Title=Film"}},
        {"title only as CDATA",
         Doc("<imgurl>p</imgurl><movieurl>m</movieurl><title> <![CDATA[Le <b>film</b>]]></title>"),
         std::nullopt,
         0,
         {"File0=p", "File1=m", "File2=m", "Title=Le <b>film</b>"}},
        {"entities stay as written, blanks kept",
         Doc("<imgurl>p</imgurl><movieurl>m</movieurl><title> Tom &amp; Jerry </title>"),
         std::nullopt,
         0,
         {"File0=p", "File1=m", "File2=m", "Title= Tom &amp; Jerry "}},
        {"8-bit title",
         Doc("<imgurl>p</imgurl><movieurl>m</movieurl><title>\xC3\x89t\xC3\xA9</title>"),
         std::nullopt,
         0,
         {"File0=p", "File1=m", "File2=m", "Title=\xC9t\xE9"}},
        {"optional keys and an empty purchase identifier",
         Doc("<siteurl>http://s/t</siteurl><tit_id>77</tit_id><adult>true</adult><other>x</other>"
             "<imgurl a='1'>p</imgurl><movieurl>m</movieurl><title>Film</title>"),
         QString(),
         0,
         {"File0=p", "File1=m", "File2=m", "SiteUrl=http://s/t", "Titid=77",
          "Vhi_id=", "Title=Film", "Adult=true"}},
        {"purchase identifier", Doc(kBase), QStringLiteral("V9"), 0, BaseLines({"Vhi_id=V9"})},
        {"description kept raw with its mark-up",
         Doc("<imgurl>p</imgurl><movieurl>m</movieurl><title>T</title>"
             "<description>Un<br/>deux &amp; <b>trois</b></description>"),
         std::nullopt,
         0,
         {"File0=p", "File1=m", "File2=m", "Title=T",
          "Description=Un<br/>deux &amp; <b>trois</b>"}},
        {"description in CDATA kept with its section markers",
         Doc("<imgurl>p</imgurl><movieurl>m</movieurl><title>T</title>"
             "<description><![CDATA[<year>2001</year>]]></description>"),
         std::nullopt,
         0,
         {"File0=p", "File1=m", "File2=m", "Title=T", "Description=<![CDATA[<year>2001</year>]]>"}},
        {"description start tag with an attribute",
         Doc("<imgurl>p</imgurl><movieurl>m</movieurl><title>T</title><description "
             "lang=\"fr\">X</description>"),
         std::nullopt,
         0,
         {"File0=p", "File1=m", "File2=m", "Title=T", "Description=lang=\"fr\">X"}},
        {"empty-element description",
         Doc("<imgurl>p</imgurl><movieurl>m</movieurl><title>T</title><description/>"),
         std::nullopt,
         0,
         {"File0=p", "File1=m", "File2=m", "Title=T", "Description="}},
        {"closing description text before the element gives an empty description",
         Doc("<siteurl><![CDATA[x</description>]]></siteurl><imgurl>p</imgurl><movieurl>m</"
             "movieurl>"
             "<title>T</title><description>D</description>"),
         std::nullopt,
         0,
         {"File0=p", "File1=m", "File2=m", "SiteUrl=x</description>", "Title=T", "Description="}},
        {"a description of megabytes",
         Doc(("<imgurl>p</imgurl><movieurl>m</movieurl><title>T</title><description>" + bigText +
              "</description>")
                 .constData()),
         std::nullopt,
         0,
         {"File0=p", "File1=m", "File2=m", "Title=T", "Description=" + bigText}},
        {"text after a NUL is not part of the document",
         Doc(kBase) + QChar(0) + QStringLiteral("<junk"), std::nullopt, 0, BaseLines({})},
        {"root vod_item",
         QStringLiteral("<vod_item><title>T</title></vod_item>"),
         std::nullopt,
         2,
         {}},
        {"not XML",
         QStringLiteral("this is not XML"),
         std::nullopt,
         1,
         {},
         "[ItemFromXml] expected <"},
        {"unclosed element",
         QStringLiteral("<vod_title><title>T</title>"),
         std::nullopt,
         1,
         {},
         "[ItemFromXml] unexpected end of data"},
        {"unterminated CDATA",
         Doc("<title><![CDATA[T</title>"),
         std::nullopt,
         1,
         {},
         "[ItemFromXml] unexpected end of data"},
        {"NUL inside an element",
         Doc("<imgurl>p") + QChar(0) + QStringLiteral("</imgurl>"),
         std::nullopt,
         1,
         {}},
        {"deep nesting refused before parsing",
         deep,
         std::nullopt,
         1,
         {},
         "[ItemFromXml] elements nested too deeply"},
        // "<?>" does not end the instruction: the parser reads on to the next "?>",
        // and so must the depth check, or the nesting behind it is never counted.
        {"deep nesting behind an instruction that starts with \"<?>\"",
         QStringLiteral("<?></a b?>") + deep,
         std::nullopt,
         1,
         {},
         "[ItemFromXml] elements nested too deeply"},
        {"no picture", Doc("<movieurl>m</movieurl><title>T</title>"), std::nullopt, 3, {}},
        {"no film, picture kept",
         Doc("<imgurl>p</imgurl><title>T</title>"),
         std::nullopt,
         3,
         {"File0=p"}},
        {"first film empty, picture kept",
         Doc("<imgurl>p</imgurl><movieurl/><movieurl>m</movieurl><title>T</title>"),
         std::nullopt,
         3,
         {"File0=p"}},
        {"no title, values before it kept",
         Doc("<imgurl>p</imgurl><movieurl>m</movieurl><siteurl>s</siteurl><tit_id>7</"
             "tit_id><adult>true</adult>"),
         QStringLiteral("V1"),
         4,
         {"File0=p", "File1=m", "File2=m", "SiteUrl=s", "Titid=7", "Vhi_id=V1"}},
        {"empty title",
         Doc("<imgurl>p</imgurl><movieurl>m</movieurl><title></title>"),
         std::nullopt,
         4,
         {"File0=p", "File1=m", "File2=m"}},
        {"title in another case is no title",
         Doc("<imgurl>p</imgurl><movieurl>m</movieurl><Title>T</Title>"),
         std::nullopt,
         4,
         {"File0=p", "File1=m", "File2=m"}},
    };
}

// The lines of one section of the list file, less Date and LocalPath, sorted.
std::vector<QByteArray> SectionLines(const QByteArray& file, const QByteArray& section) {
    // Takes the lines under the header "[section]" up to the next header. Date and LocalPath are
    // dropped and the rest sorted, so line order does not matter.
    std::vector<QByteArray> out;
    bool inside = false;
    for (QByteArray line : file.split('\n')) {
        // A CR is stripped so files written with CRLF endings compare the same.
        if (line.endsWith('\r')) line.chop(1);
        if (line.startsWith('[')) {
            // inside is set again at every header and needs an exact match, so "[T1]" never takes
            // the lines of "[T10]".
            inside = line == "[" + section + "]";
            continue;
        }
        if (inside && !line.isEmpty() && !line.startsWith("Date=") &&
            !line.startsWith("LocalPath="))
            out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

class ItemFromXmlTest : public TestEnv {};

TEST_F(ItemFromXmlTest, TitleDocumentsBecomeRecordKeys) {
    const std::vector<TitleCase> cases = Cases();
    auto dm = std::make_unique<CDM>();
    ASSERT_EQ(dm->Initialize(), 0);
    const QString listPath = dm->ListPath();
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each case gets its own record id from its index, matching the section name read back
        // later.
        const QString id = QStringLiteral("T%1").arg(i);
        // The record must exist before ItemFromXml fills it.
        ASSERT_EQ(dm->AddDownload(id), 0);
        const QString before = cases[i].xml;
        EXPECT_EQ(ItemFromXml(*dm, id, cases[i].vhi_id, cases[i].xml), cases[i].code)
            << cases[i].name;
        // The document string the caller passed is unchanged after the call.
        EXPECT_EQ(cases[i].xml, before) << cases[i].name;
    }
    dm.reset();  // writes the list

    // The list file is read only after the manager is gone.
    const QByteArray file = ReadFile(listPath);
    const QStringList log = LogMessages();
    for (size_t i = 0; i < cases.size(); ++i) {
        const TitleCase& c = cases[i];
        const QByteArray id = "T" + QByteArray::number(static_cast<int>(i));
        std::vector<QByteArray> expected = c.lines;
        std::sort(expected.begin(), expected.end());
        // Failing cases are compared too. Their records keep the lines written before the failure;
        // for example, "no film, picture kept" leaves only File0=p.
        const std::vector<QByteArray> got = SectionLines(file, id);
        EXPECT_EQ(got.size(), expected.size()) << c.name;
        // Comparing the first 200 bytes of each line keeps mismatch messages short for the 3 MiB
        // description; the full comparison follows.
        for (size_t k = 0; k < std::min(got.size(), expected.size()); ++k)
            EXPECT_EQ(got[k].left(200), expected[k].left(200)) << c.name;
        EXPECT_TRUE(got == expected) << c.name;
        if (c.logLine) {
            // The case's log line has its %1 filled with the record id before it is looked for.
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logLine).arg(QString::fromLatin1(id))))
                << c.name;
        }
    }
    // A parse failure writes exactly one line.
    EXPECT_EQ(log.count(QStringLiteral("[ItemFromXml] expected <")), 1);
}

TEST_F(ItemFromXmlTest, WithoutManagerNothingIsRead) {
    // The fixture leaves no manager instance behind.
    ASSERT_EQ(CDM::Instance(), nullptr);
    // The overload without a manager returns kItemNotWellFormed even for a valid document.
    EXPECT_EQ(ItemFromXml(QStringLiteral("X"), std::nullopt, Doc(kBase)), kItemNotWellFormed);
}
