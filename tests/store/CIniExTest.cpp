// CIniEx: file format, hash order, operations, atomic writes.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <vector>

#include "store/CIniEx.h"
#include "tests/support/TestEnv.h"

namespace {

// The whole content in enumeration order: "[name]" then "key=value;" per key, with the
// stored (uncut) values.
QString Dump(const CIniEx& ini) {
    // Sections and keys come out in the store's enumeration order, and values are shown before any
    // ";" cut. Two stores with equal Dump output hold the same content in the same order.
    QString out;
    ini.ForEachSection([&](const QString& section) {
        out += QLatin1Char('[') + section + QLatin1Char(']');
        ini.ForEachKey(section, [&](const QString& key, const QString& value) {
            out += key + QLatin1Char('=') + value + QLatin1Char(';');
        });
    });
    return out;
}

// Same list-file layout as the download list tests, but these tests drive the store directly.
class CIniExTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        QDir().mkpath(QFileInfo(ListPath()).absolutePath());
    }
    QString ListPath() const { return Path(QStringLiteral("data/Tavimo/KOVAL.ini")); }
    // Opens a store on a file holding bytes.
    void OpenWith(CIniEx& ini, const QByteArray& bytes) {
        WriteFile(ListPath(), bytes);
        // ASSERT inside a void helper only leaves the helper, so the calling test goes on with
        // whatever was read.
        ASSERT_TRUE(ini.OpenIniFile(ListPath()));
    }
};

// The hash starts at 0 and, for each UTF-16 unit, multiplies by 33 and adds the unit, wrapping in
// 32 bits. "A" gives 65. The bucket values fit hash % 17: 65 % 17 = 14 and 81 % 17 = 13. An emoji
// counts as two surrogate units.
TEST(ChainedHashTableTest, HashIsTimes33OverUtf16CodeUnitsWrapping) {
    struct Case {
        QString name;
        std::uint32_t hash;
        int bucket;
    } cases[] = {
        {QString(), 0u, 0},
        {QStringLiteral("A"), 65u, 14},
        {QStringLiteral("B"), 66u, 15},
        {QStringLiteral("Q"), 81u, 13},
        {QStringLiteral("General"), 1291828382u, 14},
        {QStringLiteral("general"), 3964097726u, 3},
        {QStringLiteral("Description"), 4205860740u, 16},                         // wraps
        {QStringLiteral("http://koval.example/films/movie.wmv"), 264316496u, 3},  // wraps
        {QStringLiteral("caf\u00e9 \u20ac \U0001F600"), 1888637788u, 8},          // surrogates
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChainedHashTable<int>::Hash(c.name), c.hash) << c.name.toStdString();
        EXPECT_EQ(ChainedHashTable<int>::BucketOf(c.name), c.bucket) << c.name.toStdString();
    }
}

// Iteration goes through the buckets in ascending order. Within a bucket the newest insert comes
// first, so R, added after A in bucket 14, is listed before A.
TEST(ChainedHashTableTest, OrderIsBucketsThenNewestFirst) {
    ChainedHashTable<int> t;
    auto order = [&] {
        QStringList names;
        t.ForEach([&](const QString& n, int) { names << n; });
        return names.join(QLatin1Char(','));
    };
    // A and R share bucket 14; B is 15, Q is 13.
    for (const char* n : {"A", "B", "Q", "R"}) t.Set(QLatin1String(n), 1);
    EXPECT_EQ(order(), QStringLiteral("Q,R,A,B"));
    // Set returns true only for a new name. Replacing a value keeps its place in the order.
    EXPECT_FALSE(t.Set(QStringLiteral("A"), 2));  // replacing keeps the place
    EXPECT_EQ(order(), QStringLiteral("Q,R,A,B"));
    // Remove reports whether something was removed, so a second removal of R gives false.
    EXPECT_TRUE(t.Remove(QStringLiteral("R")));
    EXPECT_FALSE(t.Remove(QStringLiteral("R")));
    EXPECT_EQ(order(), QStringLiteral("Q,A,B"));
    // A re-inserted name counts as new, so it returns to the front of its bucket.
    EXPECT_TRUE(t.Set(QStringLiteral("R"), 3));  // back at the front of bucket 14
    EXPECT_EQ(order(), QStringLiteral("Q,R,A,B"));
    EXPECT_EQ(*t.Find(QStringLiteral("A")), 2);
    EXPECT_EQ(t.Find(QStringLiteral("a")), nullptr);  // exact case
}

TEST_F(CIniExTest, ReadingRules) {
    struct Case {
        const char* what;
        QByteArray file;
        QString content;
    } cases[] = {
        {"keyless section dropped", "[A]\r\n[B]\r\nx=1\r\n", "[B]x=1;"},
        {"repeated header replaces", "[A]\r\nk=1\r\n[B]\r\nx=1\r\n[A]\r\nm=2\r\n",
         "[A]m=2;[B]x=1;"},
        {"repeated keyless header keeps the earlier", "[A]\nk=1\n[A]\n", "[A]k=1;"},
        {"split at the first =", "[S]\nk=v=w\n", "[S]k=v=w;"},
        {"no = is a key with empty value", "[S]\nk\n", "[S]k=;"},
        {"blanks kept", "[S]\n key = v a l \n", "[S] key = v a l ;"},
        {"empty lines skipped, LF or CR LF", "\n\r\n[S]\n\r\n\nk=1\r\n\n", "[S]k=1;"},
        {"lone CR kept", "[S]\r\nk=a\rb\r\nz=\r\r\n", "[S]z=\r;k=a\rb;"},
        {"last line without LF", "[S]\nk=1\r", "[S]k=1\r;"},
        {"header untrimmed, with brackets", "[ [x] ]\nk=1\n", "[ [x] ]k=1;"},
        {"empty header name", "[]\nk=1\n", "[]k=1;"},
        {"[ alone is a key", "[S]\n[\n", "[S][=;"},
        {"header then CR CR LF is not a header", "[S]\r\r\nk=1\n", ""},
        {"keys before the first header dropped", "k=0\n=x\n[S]\nk=1\n", "[S]k=1;"},
        {"no comment syntax", "[S]\n;note=x\n#c\n", "[S];note=x;#c=;"},
        {"empty key", "[S]\n=v\n", "[S]=v;"},
        {"later key wins in its place", "[S]\nk=1\nZ=2\nk=3\n", "[S]Z=2;k=3;"},  // one bucket
    };
    // Each case is parsed twice, from the file and from memory. Both paths must give the same
    // content.
    for (const Case& c : cases) {
        CIniEx ini;
        OpenWith(ini, c.file);
        EXPECT_EQ(Dump(ini), c.content) << c.what;
        // Reading never marks the store modified, even when it dropped or replaced sections.
        EXPECT_FALSE(ini.IsModified()) << c.what;
        // The same bytes read from memory (as the fuzz target reads them).
        CIniEx fromBytes;
        fromBytes.ReadFromBytes(c.file);
        EXPECT_EQ(Dump(fromBytes), c.content) << c.what;
        EXPECT_FALSE(fromBytes.IsModified()) << c.what;
    }
}

TEST_F(CIniExTest, KeylessSectionWrittenBackAsTheOtherOnly) {
    CIniEx ini;
    OpenWith(ini, "[A]\r\n[B]\r\nx=1\r\n");
    // Setting the value it already holds still marks the store modified, so WriteFile below
    // rewrites the file.
    ini.SetValue(QStringLiteral("B"), QStringLiteral("x"), QStringLiteral("1"));  // mark modified
    ASSERT_TRUE(ini.WriteFile());
    // Section A had no keys and was dropped on reading, so it is not written back.
    EXPECT_EQ(ReadFile(ListPath()), QByteArray("[B]\r\nx=1\r\n"));
}

// Reading puts each name at the front of its bucket, and writing follows enumeration order. So
// names sharing a bucket swap places on every read and write.
TEST_F(CIniExTest, NamesSharingABucketFlipOnEachWriteAndRead) {
    // A and R share bucket 14, as do the keys k and Z (bucket 5).
    QByteArray bytes = "[A]\r\nk=1\r\nZ=2\r\n[R]\r\nx=3\r\n";
    for (const QByteArray& expected : {QByteArray("[R]\r\nx=3\r\n[A]\r\nZ=2\r\nk=1\r\n"),
                                       QByteArray("[A]\r\nk=1\r\nZ=2\r\n[R]\r\nx=3\r\n")}) {
        CIniEx ini;
        OpenWith(ini, bytes);
        ini.SetValue(QStringLiteral("R"), QStringLiteral("x"), QStringLiteral("3"));
        ASSERT_TRUE(ini.WriteFile());
        bytes = ReadFile(ListPath());
        EXPECT_EQ(bytes, expected);
    }
}

TEST_F(CIniExTest, SectionsWrittenInHashOrderQThenAThenB) {
    CIniEx ini;
    // The file is missing, so Open fails but keeps the path. Each SetValue below adds a new key
    // and writes the file at once.
    ini.OpenIniFile(ListPath());  // missing: every new key writes at once
    for (const char* s : {"A", "B", "Q"})
        ini.SetValue(QLatin1String(s), QStringLiteral("k"), QLatin1String(s));
    EXPECT_EQ(ReadFile(ListPath()), QByteArray("[Q]\r\nk=Q\r\n[A]\r\nk=A\r\n[B]\r\nk=B\r\n"));
    QStringList names;
    ini.GetSectionNames(names);
    // Order follows the buckets: Q (13), A (14), B (15).
    EXPECT_EQ(names, QStringList({"Q", "A", "B"}));
    // Asking for the keys of a missing section clears the output list.
    ini.GetKeyNames(QStringLiteral("missing"), names);
    EXPECT_TRUE(names.isEmpty());
}

TEST_F(CIniExTest, WritingRules) {
    struct Set {
        const char16_t* section;
        const char16_t* key;
        QString value;
    };
    struct Case {
        const char* what;
        std::vector<Set> sets;
        QByteArray bytes;
    } cases[] = {
        {"CR LF inside a value joins the words",
         {{u"S", u"k", "two\r\nwords\r"}},
         "[S]\r\nk=twowords\r\n"},
        {"empty key: the value alone", {{u"S", u"", "lonely"}}, "[S]\r\nlonely\r\n"},
        {"empty section: no header",
         {{u"", u"k", "v"}, {u"A", u"a", "1"}},
         "k=v\r\n[A]\r\na=1\r\n"},
        {"no blank lines; keys in bucket order and newest first",
         {{u"A", u"k", "1"}, {u"A", u"v", "2"}, {u"A", u"Z", "3"}, {u"B", u"x", "4"}},
         "[A]\r\nZ=3\r\nk=1\r\nv=2\r\n[B]\r\nx=4\r\n"},  // Z, k 5; v 16
        {"above 255: one ? per UTF-16 code unit",
         {{u"S\u20ac", u"k\u0100", QStringLiteral("x\u20acy\U0001F600\u00ff")}},
         "[S?]\r\nk?=x?y??\xff\r\n"},
        {"CR in names kept, LF in names dropped",
         {{u"a\nb]\r\n[General", u"k\r", "v"}},
         "[ab]\r[General]\r\nk\r=v\r\n"},
    };
    // Each case starts with no file. Every SetValue adds a new key and so writes at once. The file
    // must match Serialize byte for byte.
    for (const Case& c : cases) {
        QFile::remove(ListPath());
        CIniEx ini;
        EXPECT_FALSE(ini.OpenIniFile(ListPath())) << c.what;
        for (const Set& s : c.sets)
            ini.SetValue(QString::fromUtf16(s.section), QString::fromUtf16(s.key), s.value);
        EXPECT_EQ(ReadFile(ListPath()), c.bytes) << c.what;
        EXPECT_EQ(ini.Serialize(), c.bytes) << c.what;
    }
    // The injected header does not replace the real section when read back.
    CIniEx again;
    ASSERT_TRUE(again.OpenIniFile(ListPath()));
    // A lone CR does not end a line, so the whole first line is one header. Its name is
    // "ab]\r[General", which leaves no separate General section.
    EXPECT_EQ(Dump(again), QStringLiteral("[ab]\r[General]k\r=v;"));
}

TEST_F(CIniExTest, GetValueCutsAtTheLastSemicolonFileKeepsIt) {
    CIniEx ini;
    OpenWith(ini, "[S]\r\na=x;y\r\nb=x;y;z\r\nc=plain\r\nd=;\r\n");
    const QString s = QStringLiteral("S");
    EXPECT_EQ(ini.GetValue(s, QStringLiteral("a")), QStringLiteral("x"));
    EXPECT_EQ(ini.GetValue(s, QStringLiteral("b")), QStringLiteral("x;y"));
    EXPECT_EQ(ini.GetValue(s, QStringLiteral("c")), QStringLiteral("plain"));
    // A value of only ";" cuts to an empty string. The default is used only when the key is
    // missing.
    EXPECT_EQ(ini.GetValue(s, QStringLiteral("d"), QStringLiteral("def")), QString());
    EXPECT_EQ(ini.GetValue(s, QStringLiteral("missing"), QStringLiteral("def")),
              QStringLiteral("def"));
    // Section names match with exact case, so "s" finds nothing and the default comes back.
    EXPECT_EQ(ini.GetValue(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("def")),
              QStringLiteral("def"));  // exact case
    // Writes the same value again only to mark the store modified. The file keeps the full, uncut
    // values.
    ini.SetValue(s, QStringLiteral("c"), QStringLiteral("plain"));
    ASSERT_TRUE(ini.WriteFile());
    EXPECT_TRUE(ReadFile(ListPath()).contains("a=x;y\r\n"));
    EXPECT_TRUE(ReadFile(ListPath()).contains("b=x;y;z\r\n"));
}

TEST_F(CIniExTest, EightBitRoundTrip) {
    // Every byte except LF and CR (and "=" in the key), in names and values.
    QByteArray all;
    // Bytes map one to one to Latin-1 characters. LF and CR would end the line, so they are left
    // out, leaving 254.
    for (int b = 0; b < 256; ++b)
        if (b != '\n' && b != '\r') all.append(static_cast<char>(b));
    QByteArray high;
    for (int b = 128; b < 256; ++b) high.append(static_cast<char>(b));
    const QByteArray file =
        "[" + high + "]\r\nk\x80\xff=" + all + "\r\n[\xe9t\xe9s]\r\n" + high + "=" + high + "\r\n";
    CIniEx ini;
    OpenWith(ini, file);
    const QString highText = QString::fromLatin1(high);
    QStringList keys;
    ini.GetKeyNames(highText, keys);
    // The key is the raw bytes before the first "=", read as Latin-1.
    ASSERT_EQ(keys, QStringList{QStringLiteral("k\u0080\u00ff")});
    QString raw;
    ini.ForEachKey(highText, [&](const QString&, const QString& v) { raw = v; });
    EXPECT_EQ(raw, QString::fromLatin1(all));
    EXPECT_EQ(raw.size(), 254);
    EXPECT_EQ(ini.GetValue(QStringLiteral("\u00e9t\u00e9s"), highText), highText);

    // Written back byte for byte, in hash order: "\xe9t\xe9s" (bucket 3) before the
    // other (bucket 10).
    ini.SetValue(QStringLiteral("\u00e9t\u00e9s"), highText, highText);
    ASSERT_TRUE(ini.WriteFile());
    const QByteArray written = ReadFile(ListPath());
    EXPECT_EQ(written, "[\xe9t\xe9s]\r\n" + high + "=" + high + "\r\n[" + high +
                           "]\r\nk\x80\xff=" + all + "\r\n");
    CIniEx again;
    ASSERT_TRUE(again.OpenIniFile(ListPath()));
    // Reading the written file back gives the same content in the same order, and the same bytes
    // when serialized again.
    EXPECT_EQ(Dump(again), Dump(ini));
    EXPECT_EQ(again.Serialize(), written);
}

TEST_F(CIniExTest, NewKeyCreatesTheFileAtOnceReplacingChangesMemoryOnly) {
    CIniEx ini;
    EXPECT_FALSE(ini.OpenIniFile(ListPath()));
    EXPECT_EQ(ini.FilePath(), ListPath());
    EXPECT_FALSE(QFile::exists(ListPath()));
    // The first key creates the file at once.
    ini.SetValue(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("1"));
    EXPECT_EQ(ReadFile(ListPath()), QByteArray("[S]\r\nk=1\r\n"));
    // Replacing a key changes memory only; the file still holds 1.
    ini.SetValue(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("2"));
    EXPECT_EQ(ReadFile(ListPath()), QByteArray("[S]\r\nk=1\r\n"));
    EXPECT_EQ(ini.GetValue(QStringLiteral("S"), QStringLiteral("k")), QStringLiteral("2"));
    ini.RemoveSection(QStringLiteral("S"));  // does not write
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("S")));
    EXPECT_EQ(ReadFile(ListPath()), QByteArray("[S]\r\nk=1\r\n"));
    // The store was modified and is now empty, so the write leaves an empty file.
    ASSERT_TRUE(ini.WriteFile());
    EXPECT_EQ(ReadFile(ListPath()), QByteArray());
}

TEST_F(CIniExTest, WriteFileDoesNothingUntilAChangeThenWritesEveryTime) {
    const QByteArray original = "[B]\nx=1\n[A]\ny=2\n";  // LF only, not in hash order
    CIniEx ini;
    OpenWith(ini, original);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(ListPath()).constData(), &before), 0);
    ASSERT_TRUE(ini.WriteFile());
    // Removing a missing section is no change, so neither write touches the file.
    ini.RemoveSection(QStringLiteral("missing"));  // no change
    ASSERT_TRUE(ini.WriteFile());
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(ListPath()).constData(), &after), 0);
    EXPECT_EQ(ReadFile(ListPath()), original);
    // An equal inode shows the file was not replaced through a rename either.
    EXPECT_EQ(after.st_ino, before.st_ino);  // not even replaced

    ini.SetValue(QStringLiteral("A"), QStringLiteral("y"), QStringLiteral("2"));  // same value
    ASSERT_TRUE(ini.WriteFile());
    // The rewrite uses CR LF and hash order, A (14) before B (15), and not the original layout.
    const QByteArray rewritten = "[A]\r\ny=2\r\n[B]\r\nx=1\r\n";
    EXPECT_EQ(ReadFile(ListPath()), rewritten);
    WriteFile(ListPath(), "changed by someone else");
    // The modified flag is not cleared by a successful write. Each later WriteFile rewrites the
    // file and overwrites the outside change.
    ASSERT_TRUE(ini.WriteFile());  // the flag stays set
    EXPECT_EQ(ReadFile(ListPath()), rewritten);

    // ResetContent clears the path and the flag. The next WriteFile then has nothing to write and
    // still reports success.
    ini.ResetContent();
    EXPECT_TRUE(ini.FilePath().isEmpty());
    EXPECT_FALSE(ini.IsModified());
    WriteFile(ListPath(), "kept");
    ASSERT_TRUE(ini.WriteFile());
    EXPECT_EQ(ReadFile(ListPath()), QByteArray("kept"));
}

TEST_F(CIniExTest, OpenIniFileWritesThePreviousFileFirst) {
    const QString other = Path(QStringLiteral("data/other.ini"));
    WriteFile(other, "[O]\r\no=1\r\n");
    CIniEx ini;
    OpenWith(ini, "[S]\r\nk=1\r\n");
    ini.SetValue(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("2"));  // memory only
    // Opening another file first writes the pending k=2 to the old one, then loads the new content
    // with the flag clear.
    ASSERT_TRUE(ini.OpenIniFile(other));
    EXPECT_EQ(ReadFile(ListPath()), QByteArray("[S]\r\nk=2\r\n"));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("S")));
    EXPECT_EQ(ini.GetValue(QStringLiteral("O"), QStringLiteral("o")), QStringLiteral("1"));
    EXPECT_FALSE(ini.IsModified());
    // A failed open keeps the path and leaves the store empty.
    EXPECT_FALSE(ini.OpenIniFile(Path(QStringLiteral("data"))));  // a folder
    EXPECT_EQ(ini.FilePath(), Path(QStringLiteral("data")));
    QStringList names;
    ini.GetSectionNames(names);
    EXPECT_TRUE(names.isEmpty());
}

TEST_F(CIniExTest, FailedWriteLogsKeepsMemoryAndTriesAgain) {
    const QString path = Path(QStringLiteral("data/not-yet/KOVAL.ini"));
    CIniEx ini;
    EXPECT_FALSE(ini.OpenIniFile(path));
    // The folder does not exist, so the immediate write for this new key fails and is logged.
    ini.SetValue(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_TRUE(LogHas(QStringLiteral("[WriteFile] Ini file could not open for writing")));
    // The failed write does not lose the value in memory.
    EXPECT_EQ(ini.GetValue(QStringLiteral("S"), QStringLiteral("k")), QStringLiteral("v"));
    EXPECT_FALSE(ini.WriteFile());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    // The flag survived the failed attempt, so once the folder exists the next write succeeds.
    EXPECT_TRUE(ini.WriteFile());
    EXPECT_EQ(ReadFile(path), QByteArray("[S]\r\nk=v\r\n"));
}

TEST_F(CIniExTest, AtomicRewriteKeepsModeAndSymlinkAndLeavesNoTemporaryFile) {
    const QString target = Path(QStringLiteral("data/real/KOVAL.ini"));
    WriteFile(target, "[S]\r\nk=1\r\n");
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner));
    QDir().mkpath(QFileInfo(ListPath()).absolutePath());
    // The list path is a symlink to the real file.
    ASSERT_TRUE(QFile::link(target, ListPath()));
    CIniEx ini;
    ASSERT_TRUE(ini.OpenIniFile(ListPath()));
    for (int i = 0; i < 3; ++i) {
        ini.SetValue(QStringLiteral("S"), QStringLiteral("k"), QString::number(i));
        // Each round marks the store modified and rewrites the file.
        ASSERT_TRUE(ini.WriteFile());
    }
    // The rewrite goes through the link to the target; the link itself is not replaced by a plain
    // file.
    EXPECT_TRUE(QFileInfo(ListPath()).isSymLink());
    EXPECT_EQ(ReadFile(target), QByteArray("[S]\r\nk=2\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    // The owner-only mode set above survives all three rewrites.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Hidden files are listed too, so a leftover dot-named temporary file would show up here.
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("KOVAL.ini")});
}

}  // namespace
