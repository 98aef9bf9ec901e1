// CIniDownList: records, file addresses, counts, enumeration and sorting,
// the write throttle, the lock.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "app/base/LenientNumber.h"
#include "store/CIniDownList.h"
#include "store/DownloadListKeys.h"
#include "tests/support/TestEnv.h"

namespace {

// Fixture whose lists read their tick and wall clocks from m_tick and m_seconds, so a test can
// step the write throttle and the stored Date by hand.
class CIniDownListTest : public TestEnv {
protected:
    // The list file sits in a subfolder of the test area; creating that folder first keeps Open
    // and the immediate writes from failing over a missing directory.
    void SetUp() override {
        TestEnv::SetUp();
        QDir().mkpath(QFileInfo(ListPath()).absolutePath());
    }
    QString ListPath() const { return Path(QStringLiteral("data/Tavimo/KOVAL.ini")); }

    // A list whose clocks the test moves by hand.
    std::unique_ptr<CIniDownList> MakeList() {
        CIniDownList::Clocks clocks;
        // The lambdas capture this, so a list made here must not outlive the fixture; a change to
        // m_tick or m_seconds is seen on the list's next call.
        clocks.tickMs = [this] { return m_tick; };
        clocks.unixSeconds = [this] { return m_seconds; };
        return std::make_unique<CIniDownList>(std::move(clocks));
    }
    // Writes the bytes first, so Open reads exactly this content; a failed Open is recorded but
    // the list is still returned, so the test goes on.
    std::unique_ptr<CIniDownList> OpenWith(const QByteArray& bytes) {
        WriteFile(ListPath(), bytes);
        auto list = MakeList();
        EXPECT_TRUE(list->Open(ListPath()));
        return list;
    }

    // Tick 0 is the throttle's starting point: the first time-driven write needs the tick to pass
    // 10000.
    qint64 m_tick = 0;
    // AddItem stores this value, cut to its low 32 bits, as the record's Date.
    qint64 m_seconds = 1700000000;
};

// The reference order of GetItemList: neighbour exchanges, swapping only when
// the earlier value is strictly greater, until a pass makes no swap.
QStringList ReferenceExchangeSort(std::vector<std::pair<QString, QString>> rows, bool numeric) {
    // Numeric keys compare by LeadingDouble; other keys compare code unit by code unit after
    // folding ASCII capitals. Only strictly greater swaps, so equal values keep their starting
    // order.
    auto greater = [numeric](const QString& a, const QString& b) {
        if (numeric) return lenient::LeadingDouble(a) > lenient::LeadingDouble(b);
        auto fold = [](QString s) {
            for (QChar& c : s)
                if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
            return s;
        };
        const QString fa = fold(a), fb = fold(b);
        const qsizetype n = std::min(fa.size(), fb.size());
        for (qsizetype i = 0; i < n; ++i)
            if (fa[i] != fb[i]) return fa[i].unicode() > fb[i].unicode();
        return fa.size() > fb.size();
    };
    // Passes repeat until one makes no swap; with n rows that takes at most n passes.
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (size_t i = 0; i + 1 < rows.size(); ++i)
            if (greater(rows[i].second, rows[i + 1].second)) {
                std::swap(rows[i], rows[i + 1]);
                swapped = true;
            }
    }
    QStringList names;
    for (const auto& r : rows) names << r.first;
    return names;
}

TEST_F(CIniDownListTest, ResultCodes) {
    auto list = MakeList();
    // The file does not exist yet, so Open fails, yet the list still takes records in memory
    // below.
    EXPECT_FALSE(list->Open(ListPath()));
    const QString k = QStringLiteral("Title");
    // An empty id is refused before any lookup.
    EXPECT_EQ(list->AddItem(QString()), CIniDownList::kEmptyId);
    EXPECT_EQ(list->AddItem(QStringLiteral("v1")), CIniDownList::kDone);
    EXPECT_EQ(list->AddItem(QStringLiteral("v1")), CIniDownList::kExists);
    EXPECT_EQ(list->AddItem(QStringLiteral("V1")),
              CIniDownList::kDone);  // exact case: a second record
    EXPECT_EQ(list->SetFile(QString(), 0, QStringLiteral("u")), CIniDownList::kEmptyId);
    EXPECT_EQ(list->SetFile(QStringLiteral("v2"), 0, QStringLiteral("u")), CIniDownList::kNoRecord);
    EXPECT_EQ(list->SetFile(QStringLiteral("v1"), 0, QStringLiteral("u")), CIniDownList::kDone);
    EXPECT_EQ(list->SetItemValue(QString(), k, QStringLiteral("t")), CIniDownList::kEmptyId);
    EXPECT_EQ(list->SetItemValue(QStringLiteral("v2"), k, QStringLiteral("t")),
              CIniDownList::kNoRecord);
    EXPECT_EQ(list->SetItemValue(QStringLiteral("v1"), k, QStringLiteral("t")),
              CIniDownList::kDone);
    EXPECT_EQ(list->GetItemValue(QStringLiteral("v1"), k), QStringLiteral("t"));
    EXPECT_EQ(list->GetItemValue(QStringLiteral("V1"), k), QString());
    EXPECT_EQ(list->GetItemValue(QStringLiteral("v2"), k), QString());
    // Deleting a record that does not exist still reports kDone, not kNoRecord.
    EXPECT_EQ(list->DeleteItem(QStringLiteral("v2")), CIniDownList::kDone);
    EXPECT_EQ(list->DeleteItem(QStringLiteral("v1")), CIniDownList::kDone);
    // After the delete the id is free, so adding it again succeeds.
    EXPECT_EQ(list->AddItem(QStringLiteral("v1")), CIniDownList::kDone);
}

TEST_F(CIniDownListTest, AddItemStoresTheLow32BitsOfNowAndWritesAtOnce) {
    struct Case {
        qint64 seconds;
        const char* date;
    } cases[] = {{1700000000, "1700000000"}, {0x80000000LL, "-2147483648"}, {(1LL << 32) + 5, "5"}};
    for (const Case& c : cases) {
        QFile::remove(ListPath());
        m_seconds = c.seconds;
        auto list = MakeList();
        list->Open(ListPath());
        ASSERT_EQ(list->AddItem(listkey::General), CIniDownList::kDone);
        // AddItem writes at once. The file holds only the new section with its Date, ending in CR
        // LF.
        EXPECT_EQ(ReadFile(ListPath()), QByteArray("[General]\r\nDate=") + c.date + "\r\n");
    }
}

TEST_F(CIniDownListTest, NewKeysWriteAtOnceUpdatesAtMostEvery10000ms) {
    auto list = OpenWith("[r]\r\nDate=1\r\nPosition1=0\r\n");
    const QString r = QStringLiteral("r"), pos = listkey::PositionKey(1);
    // A fresh CIniEx reads the file itself, so this shows what is on disk and not what is held in
    // memory.
    auto onDisk = [&] {
        CIniEx ini;
        ini.OpenIniFile(ListPath());
        return ini.GetValue(r, pos);
    };
    // 5000 - 0 is not more than 10000, so the update to 10 stays in memory.
    m_tick = 5000;  // the last time-driven write is tick 0
    list->SetItemValue(r, pos, QStringLiteral("10"));
    EXPECT_EQ(onDisk(), QStringLiteral("0"));
    // 10001 - 0 = 10001 > 10000, so this update is written and 10001 becomes the new baseline.
    m_tick = 10001;
    list->SetItemValue(r, pos, QStringLiteral("20"));
    EXPECT_EQ(onDisk(), QStringLiteral("20"));
    // 20001 - 10001 = 10000. The interval must be exceeded, so nothing is written.
    m_tick = 20001;  // exactly 10000 ms later: not more than
    list->SetItemValue(r, pos, QStringLiteral("30"));
    EXPECT_EQ(onDisk(), QStringLiteral("20"));
    EXPECT_EQ(list->GetItemValue(r, pos), QStringLiteral("30"));
    // A new key writes the whole file, so the pending 30 reaches disk with it.
    list->SetFile(r, 1, QStringLiteral("http://h/f.wmv"));  // new key: at once
    EXPECT_EQ(onDisk(), QStringLiteral("30"));
    list->SetFile(r, 1, QStringLiteral("http://h/g.wmv"));  // replaced: memory only
    m_tick = 20002;
    // Progress is a new key, so it writes at once. Since 20002 - 10001 = 10001 > 10000, this write
    // also counts as time-driven and moves the baseline to 20002.
    list->SetItemValue(r, listkey::Progress, QStringLiteral("1.00"));
    list->SetItemValue(r, pos, QStringLiteral("40"));  // the write at 20002 was time-driven
    EXPECT_EQ(onDisk(), QStringLiteral("30"));
    // 30003 - 20002 = 10001 > 10000, so this write goes through.
    m_tick = 30003;
    list->SetItemValue(r, pos, QStringLiteral("50"));
    EXPECT_EQ(onDisk(), QStringLiteral("50"));

    list->SetItemValue(r, pos, QStringLiteral("60"));
    // The destructor writes everything still held in memory: Position 60 and the replaced File1
    // address.
    list.reset();  // destruction writes
    EXPECT_EQ(onDisk(), QStringLiteral("60"));
    CIniEx ini;
    ini.OpenIniFile(ListPath());
    EXPECT_EQ(ini.GetValue(r, listkey::FileKey(1)), QStringLiteral("http://h/g.wmv"));
}

TEST_F(CIniDownListTest, DeleteItemWritesAtOnce) {
    // Removing a section writes at once. Section b comes out unchanged and in the same CR LF form.
    auto list = OpenWith("[a]\r\nDate=1\r\n[b]\r\nDate=2\r\n");
    EXPECT_EQ(list->DeleteItem(QStringLiteral("a")), CIniDownList::kDone);
    EXPECT_EQ(ReadFile(ListPath()), QByteArray("[b]\r\nDate=2\r\n"));
}

// The count is the highest index plus one. The index is the leading digits after a case-sensitive
// "File" prefix, or 0 when no digits follow. File007 gives 7 + 1 = 8, and "File2x" gives 3. An
// index too large for int saturates, so the count stays at 2147483647. Lower-case or prefixed keys
// and Alternative keys are not counted.
TEST_F(CIniDownListTest, FileCount) {
    struct Case {
        QByteArray keys;
        int count;
    } cases[] = {
        {"Date=1\r\n", 0},
        {"File0=a\r\nFile2=c\r\n", 3},  // a gap still counts up to the highest
        {"FileX=a\r\n", 1},             // "File" and a letter is file 0
        {"File=a\r\n", 1},
        {"File10=a\r\nFile3=b\r\n", 11},
        {"File007=a\r\n", 8},
        {"File 4=a\r\nFile-5=b\r\nFile2x=c\r\n", 3},  // leading digits only
        {"file1=a\r\nAFile4=b\r\nAlternative1-0=c\r\n", 0},
        {"File99999999999=a\r\n", 2147483647},
    };
    for (const Case& c : cases) {
        auto list = OpenWith("[r]\r\n" + c.keys);
        EXPECT_EQ(list->GetFileCount(QStringLiteral("r")), c.count) << c.keys.toStdString();
    }
    auto list = OpenWith("[r]\r\nFile1=a\r\n");
    // A missing record counts 0, not an error.
    EXPECT_EQ(list->GetFileCount(QStringLiteral("missing")), 0);
}

TEST_F(CIniDownListTest, FileAddressesAndAlternatives) {
    auto list = OpenWith(
        "[r]\r\nFile1=http://h/a.wmv;x\r\nAlternative1-0=http://m/a.wmv\r\n"
        "Alternative1-x=http://n/a.wmv;1;2\r\nAlternative10-0=no\r\nalternative1-2=no\r\n"
        "Alternative1=no\r\nXAlternative1-0=no\r\n");
    const QString r = QStringLiteral("r");
    EXPECT_EQ(list->GetFile(r, 1), QStringLiteral("http://h/a.wmv"));  // cut at the last ";"
    QStringList alternatives;
    // The list starts with the cut File1 address, then the Alternative1-* values in enumeration
    // order, each cut at its last ";". "…;1;2" keeps "…;1". Alternative10-0, the lower-case key,
    // the key without "-" and the prefixed key are all skipped.
    list->GetFileAlternatives(r, 1, alternatives);
    // Alternative1-0 is in bucket 8, Alternative1-x in bucket 12.
    EXPECT_EQ(alternatives, QStringList({"http://h/a.wmv", "http://m/a.wmv", "http://n/a.wmv;1"}));
    // The output is replaced, not appended to. Index 0 has no File0 key, so the result is one
    // empty string.
    alternatives = QStringList{QStringLiteral("stale")};
    list->GetFileAlternatives(r, 0, alternatives);
    EXPECT_EQ(alternatives, QStringList{QString()});
    // A missing record gives the same single empty string.
    list->GetFileAlternatives(QStringLiteral("missing"), 1, alternatives);
    EXPECT_EQ(alternatives, QStringList{QString()});
}

TEST_F(CIniDownListTest, GetItemsLeavesOutOnlyTheFirstGeneralIgnoringCase) {
    // "general" is in bucket 3, "GENERAL" in 14, "x" in 1, "" in 0.
    auto list = OpenWith("[GENERAL]\r\nk=1\r\n[general]\r\nk=1\r\n[x]\r\nk=1\r\n[]\r\nk=1\r\n");
    // Enumeration runs "" (0), x (1), general (3), GENERAL (14). Only the first case-insensitive
    // General is dropped, which here is the lower-case one.
    QStringList items{QStringLiteral("stale")};
    list->GetItems(items);
    EXPECT_EQ(items, QStringList({"", "x", "GENERAL"}));
    // An empty key sorts nothing. It also drops every General, whatever its case, and the record
    // with the empty name.
    list->GetItemList(QString(), items);
    EXPECT_EQ(items, QStringList{QStringLiteral("x")});  // every General and the empty name
}

TEST_F(CIniDownListTest, DateSortIsNumericAMissingDateFirst) {
    auto list = OpenWith(
        "[d100]\r\nDate=100\r\n[d50]\r\nDate=50\r\n[d75]\r\nDate=75\r\n[none]\r\nTitle=t\r\n");
    QStringList items;
    list->GetItemList(listkey::Date, items);
    // Dates compare as numbers, so 75 comes before 100. The record without a Date reads as empty,
    // which is 0, so it comes first.
    EXPECT_EQ(items, QStringList({"none", "d50", "d75", "d100"}));
    // The key itself is looked up with exact case: "date" finds no values, so the
    // enumeration order (buckets 0, 9, 10, 13) stays.
    list->GetItemList(QStringLiteral("date"), items);
    EXPECT_EQ(items, QStringList({"d100", "none", "d50", "d75"}));
}

TEST_F(CIniDownListTest, NumericKeysIgnoreAsciiCaseOtherKeysCompareText) {
    // Enumeration order here is a, b, c, d, e (buckets 12 to 16). That order decides between equal
    // values.
    auto list = OpenWith(
        "[a]\r\nPROGRESS=100.00\r\nduration=9\r\nTitid=9\r\n"
        "[b]\r\nPROGRESS=-1.00\r\nduration=10\r\nTitid=10\r\n"
        "[c]\r\nPROGRESS=12.5%\r\nduration=100\r\nTitid=100\r\n"
        "[d]\r\nPROGRESS=abc\r\n"
        "[e]\r\nPROGRESS= 9e1\r\n");
    QStringList items;
    list->GetItemList(QStringLiteral("PROGRESS"), items);
    // Values: -1, "abc" as 0, 12.5 (leading number only), " 9e1" as 90 (leading blanks skipped,
    // exponent read), and 100.
    EXPECT_EQ(items, QStringList({"b", "d", "c", "e", "a"}));
    list->GetItemList(QStringLiteral("duration"), items);
    EXPECT_EQ(items, QStringList({"d", "e", "a", "b", "c"}));  // missing reads as 0
    list->GetItemList(QStringLiteral("Titid"), items);
    EXPECT_EQ(items, QStringList({"d", "e", "b", "c", "a"}));  // "", "", "10", "100", "9"
}

TEST_F(CIniDownListTest, TitleSortFoldsAsciiCaseOnlyAndKeepsEqualsInOrder) {
    // Enumeration order of the names: t1 (bucket 1), t2 (2), t3 (3), t4 (4), t5 (5).
    auto list = OpenWith(
        "[t1]\r\nTitle=ABD\r\n[t2]\r\nTitle=abc\r\n[t3]\r\nTitle=ABC\r\n"
        "[t4]\r\nTitle=_x\r\n[t5]\r\nTitle=\xe9\r\n");
    QStringList items;
    list->GetItemList(QStringLiteral("Title"), items);
    // "_" (0x5F) sorts before letters folded to lower case; é (0xE9) after them.
    EXPECT_EQ(items, QStringList({"t4", "t2", "t3", "t1", "t5"}));
}

TEST_F(CIniDownListTest, SortMatchesThePartsExchangeSort) {
    // A fixed seed keeps every run the same. Random ids can repeat, and a repeated header replaces
    // the earlier section. The expected order is therefore built from the list's own enumeration.
    std::mt19937 random(4);
    const char* pool[] = {"",       "0",   "1",   "1.0",       "-1.00", "2e1", "10",
                          "abc",    "ABC", "Abd", "a",         "_",     "zz",  "9.99",
                          "100.00", " 5",  "5x",  "\xe9t\xe9", "1e999", "-0"};
    for (int round = 0; round < 20; ++round) {
        QByteArray file;
        const int records = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < records; ++i) {
            file += "[id" + QByteArray::number(static_cast<int>(random())) + "]\r\n";
            // About one record in five gets no Date, so missing values are covered too.
            if (random() % 5)
                file += QByteArray("Date=") + pool[random() % std::size(pool)] + "\r\n";
            file += QByteArray("Title=") + pool[random() % std::size(pool)] + "\r\n";
        }
        auto list = OpenWith(file);
        QStringList enumeration;
        // With an empty key every value reads as empty and no swap happens, so this yields the
        // enumeration order the reference sort starts from.
        list->GetItemList(QString(), enumeration);
        for (const char* key : {"Date", "Title"}) {
            std::vector<std::pair<QString, QString>> rows;
            for (const QString& id : enumeration)
                rows.emplace_back(id, list->GetItemValue(id, QLatin1String(key)));
            QStringList items;
            list->GetItemList(QLatin1String(key), items);
            EXPECT_EQ(items,
                      ReferenceExchangeSort(rows, QLatin1String(key) == QLatin1String("Date")))
                << key << " round " << round;
        }
    }
}

TEST_F(CIniDownListTest, OperationsFromManyThreadsStayConsistent) {
    // Each thread loops kRounds times and adds kOwn records of its own; the 40 shared records are
    // updated by all threads.
    constexpr int kThreads = 4, kShared = 40, kOwn = 5, kRounds = 300;
    QByteArray file;
    for (int i = 0; i < kShared; ++i) file += "[s" + QByteArray::number(i) + "]\r\nProgress=0\r\n";
    auto list = OpenWith(file);  // the tick stays 0: updates of existing keys stay in memory
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            QStringList items;
            for (int i = 0; i < kRounds; ++i) {
                // i % 40 spreads the rounds over s0 to s39. The last round that reaches s39 is i =
                // 279, and the test checks that value at the end.
                const QString shared = QStringLiteral("s%1").arg(i % kShared);
                list->SetItemValue(shared, listkey::Progress, QString::number(t));
                list->SetItemValue(shared, QStringLiteral("T%1").arg(t), QString::number(i));
                list->GetItemList(listkey::Progress, items);
                // The same items buffer is reused as output by three different calls. Each call
                // replaces its content.
                list->GetItems(items);
                list->GetFileAlternatives(shared, 1, items);
                // Only the first kOwn rounds add a record, so each thread adds exactly kOwn
                // records: t<t>-0 to t<t>-4.
                if (i < kOwn) {  // new records and keys: written at once
                    const QString own = QStringLiteral("t%1-%2").arg(t).arg(i);
                    list->AddItem(own);
                    list->SetFile(own, 0, QStringLiteral("http://h/%1.jpg").arg(i));
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    QStringList items;
    list->GetItems(items);
    // 40 shared records plus 4 × 5 new ones gives 60. No record may be lost or doubled under
    // concurrent adds.
    EXPECT_EQ(items.size(), kShared + kThreads * kOwn);
    // The pending in-memory updates reach disk only here, through the destructor.
    list.reset();  // writes
    CIniEx ini;
    ASSERT_TRUE(ini.OpenIniFile(ListPath()));
    QStringList names;
    ini.GetSectionNames(names);
    EXPECT_EQ(names.size(), kShared + kThreads * kOwn);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(ini.GetValue(QStringLiteral("t%1-4").arg(t), listkey::FileKey(0)),
                  QStringLiteral("http://h/4.jpg"));
        EXPECT_EQ(ini.GetValue(QStringLiteral("s39"), QStringLiteral("T%1").arg(t)),
                  QStringLiteral("279"));
    }
}

// One writer per list file: a second list on the same file, in this process or
// another, reads nothing and changes nothing until the owner has let go.
TEST_F(CIniDownListTest, OneListOwnsItsFileAtATime) {
    const QByteArray bytes = "[r]\r\nDate=1\r\n";
    auto owner = OpenWith(bytes);
    auto other = MakeList();
    // The second list cannot take the file while the owner holds it.
    EXPECT_FALSE(other->Open(ListPath()));
    EXPECT_TRUE(other->OwnedElsewhere());
    // A list that does not own its file reads nothing: the value is empty even though r has a Date
    // on disk.
    EXPECT_EQ(other->GetItemValue(QStringLiteral("r"), listkey::Date), QString());
    EXPECT_EQ(other->AddItem(QStringLiteral("x")), CIniDownList::kNotOwner);
    EXPECT_EQ(other->SetFile(QStringLiteral("r"), 0, QStringLiteral("u")), CIniDownList::kNotOwner);
    EXPECT_EQ(other->SetItemValue(QStringLiteral("r"), listkey::Title, QStringLiteral("t")),
              CIniDownList::kNotOwner);
    EXPECT_EQ(other->DeleteItem(QStringLiteral("r")), CIniDownList::kNotOwner);
    other.reset();
    // Destroying the non-owner writes nothing, so the bytes are untouched.
    EXPECT_EQ(ReadFile(ListPath()), bytes);
    EXPECT_TRUE(
        LogHas(QStringLiteral("Download list %1 is owned by another process: it is left alone")
                   .arg(ListPath())));

    // Once the owner has gone, the file is free again.
    owner.reset();
    auto next = MakeList();
    // After the owner is destroyed, a new list can take the file.
    EXPECT_TRUE(next->Open(ListPath()));
    EXPECT_FALSE(next->OwnedElsewhere());
    EXPECT_EQ(next->AddItem(QStringLiteral("x")), CIniDownList::kDone);
}

// LeadingDouble skips leading blanks and reads a sign, digits, a fraction and an exponent only
// when digits follow the e. It reads no inf and no hex, and stops at a comma. LeadingInt64
// saturates at the qint64 limits. LeadingDigits skips no blanks.
TEST(LenientNumberTest, LeadingNumbers) {
    struct D {
        const char16_t* text;
        double value;
    } doubles[] = {{u"", 0},       {u"abc", 0},  {u"12.50", 12.5}, {u" \t-1.00x", -1},
                   {u"+.5", 0.5},  {u"5.", 5},   {u".", 0},        {u"-", 0},
                   {u"1e3", 1000}, {u"1e", 1},   {u"1E+2z", 100},  {u"2e-1", 0.2},
                   {u"inf", 0},    {u"0x10", 0}, {u"1,5", 1}};
    for (const D& d : doubles)
        EXPECT_DOUBLE_EQ(lenient::LeadingDouble(QStringView(d.text)), d.value)
            << QString::fromUtf16(d.text).toStdString();
    // An exponent out of range gives infinity, not 0.
    EXPECT_TRUE(std::isinf(lenient::LeadingDouble(u"1e999")));
    EXPECT_EQ(lenient::LeadingInt64(u" -42abc"), -42);
    EXPECT_EQ(lenient::LeadingInt64(u"5368709120"), 5368709120LL);
    EXPECT_EQ(lenient::LeadingInt64(u"x1"), 0);
    // Twenty nines overflow qint64, so the result is clamped to the maximum; the negative case
    // below clamps to the minimum.
    EXPECT_EQ(lenient::LeadingInt64(u"99999999999999999999"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(lenient::LeadingInt64(u"-9223372036854775808"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(lenient::LeadingInt64(u"-99999999999999999999"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(lenient::LeadingDigits(u"12ab"), 12);
    EXPECT_EQ(lenient::LeadingDigits(u" 12"), 0);
}

}  // namespace
