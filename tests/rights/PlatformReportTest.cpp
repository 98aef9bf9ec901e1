// The DRM component version from the DRM data folder, and the platform report.
#include <gtest/gtest.h>

#include <QDir>

#include "platform/Registry.h"
#include "rights/PlatformReport.h"
#include "tests/support/TestEnv.h"

namespace {

using platform::Registry::Root;

// Points the registry's local-machine root at a file inside the test environment and creates an
// empty DRM data folder before each test.
class PlatformReportTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        platform::Registry::SetBackingFile(Root::LocalMachine, Path(QStringLiteral("machine.ini")));
        folder = Path(QStringLiteral("drm"));
        QDir().mkpath(folder);
    }
    void TearDown() override {
        platform::Registry::SetBackingFile(Root::LocalMachine, QString());
        TestEnv::TearDown();
    }
    // The ASSERT ends only this helper on failure, so callers go on; the DataPath value is what
    // leads the reader to the folder.
    void UseDataPath() {
        ASSERT_EQ(platform::Registry::WriteString(Root::LocalMachine, QString::fromLatin1(kDrmKey),
                                                  QString::fromLatin1(kDrmDataPathValue), folder),
                  platform::Registry::Status::Ok);
    }
    void Component(const char* name, uint64_t version) {
        ASSERT_TRUE(
            WriteDrmComponentFile(folder + QLatin1Char('/') + QLatin1String(name), version));
    }
    static uint64_t V(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
        return a << 48 | b << 32 | c << 16 | d;
    }

    QString folder;
};

}  // namespace

// With no DRM key at all the first message is logged; once the key exists but holds only an
// unrelated value, the failure moves on to the missing DataPath value.
TEST_F(PlatformReportTest, ComponentVersionWithoutConfiguration) {
    EXPECT_EQ(ReadDrmComponentVersion(), QString());
    EXPECT_EQ(LogMessages(), QStringList{QStringLiteral("Unable to open key DRM.")});
    platform::Registry::WriteString(Root::LocalMachine, QString::fromLatin1(kDrmKey),
                                    QStringLiteral("Other"), QStringLiteral("x"));
    EXPECT_EQ(ReadDrmComponentVersion(), QString());
    EXPECT_EQ(LogMessages().last(), QStringLiteral("Unable to open value DataPath in DRM key."));
}

TEST_F(PlatformReportTest, BestComponentFileWins) {
    UseDataPath();
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, uint64_t>> files;
        const char* version;
    } cases[] = {
        {"none", {}, "0.0.0.0"},
        {"box only", {{"Indivbox.key", V(2, 0, 1, 5)}}, "2.0.1.5"},
        {"box and 003",
         {{"Indivbox.key", V(2, 0, 1, 5)}, {"Indiv003.key", V(11, 0, 5721, 65535)}},
         "11.0.5721.65535"},
        {"highest number",
         {{"Indiv010.key", V(1, 0, 0, 10)}, {"Indiv002.key", V(1, 0, 0, 2)}},
         "1.0.0.10"},
        {"not a number", {{"Indivxyz.key", V(9, 9, 9, 9)}}, "0.0.0.0"},
        {"no version of our own", {{"Indiv004.key", 0}}, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so files from the previous case cannot win.
        ASSERT_TRUE(QDir(folder).removeRecursively() && QDir().mkpath(folder));
        for (const auto& [name, version] : c.files) Component(name, version);
        if (std::string(c.what) == "no version of our own")
            WriteFile(folder + QStringLiteral("/Indiv004.key"), "MZ");
        const QString noIbx = QStringLiteral("No IBX found in ") + folder;
        // The log keeps messages from earlier cases, so the count is compared against its value
        // before this read.
        const qsizetype before = LogMessages().count(noIbx);
        EXPECT_EQ(ReadDrmComponentVersion(), QString::fromLatin1(c.version));
        EXPECT_EQ(LogMessages().last(),
                  QStringLiteral("IBX version : ") + QLatin1String(c.version));
        // The not-found message is expected only when no file with a numeric or box name exists;
        // the unreadable Indiv004 still counts as found.
        const bool noneFound = c.files.empty() || std::string(c.what) == "not a number";
        EXPECT_EQ(LogMessages().count(noIbx) - before, noneFound ? 1 : 0);
    }
}

// Both the missing file and each malformed text must fail and leave v at 0: three parts, a part
// above 65535, a negative part, a lowercased marker word, and an empty file. Trailing data after a
// CRLF-ended version line is accepted.
TEST_F(PlatformReportTest, ComponentFileCarriesItsVersion) {
    const QString file = folder + QStringLiteral("/Indiv001.key");
    uint64_t v = 1;
    EXPECT_FALSE(ReadDrmComponentFileVersion(file, v));
    ASSERT_TRUE(WriteDrmComponentFile(file, V(65535, 1, 2, 3)));
    ASSERT_TRUE(ReadDrmComponentFileVersion(file, v));
    EXPECT_EQ(v, V(65535, 1, 2, 3));
    for (const char* bad : {"KovalDrmComponent 1.2.3\n", "KovalDrmComponent 1.2.3.65536\n",
                            "KovalDrmComponent 1.2.-3.4\n", "kovaldrmcomponent 1.2.3.4\n", ""}) {
        WriteFile(file, bad);
        EXPECT_FALSE(ReadDrmComponentFileVersion(file, v)) << bad;
        EXPECT_EQ(v, 0u);
    }
    WriteFile(file, "KovalDrmComponent 1.2.3.4\r\nbinary part\n");
    EXPECT_TRUE(ReadDrmComponentFileVersion(file, v));
}

// Each report line comes from one callback; an empty result turns that line into an error text,
// which is how the empty system info and the empty player version show up.
TEST_F(PlatformReportTest, ReportLines) {
    PlatformReportSources s;
    s.playerVersion = [] { return QStringLiteral("libmpv 2.0"); };
    s.drmVersion = [] { return QStringLiteral("1.0"); };
    s.drmSecurityVersion = [] { return QStringLiteral("2.0.0.1"); };
    s.drmSystemInfo = [] { return QString(); };
    EXPECT_EQ(
        BuildPlatformReport(s),
        QStringLiteral("isWMPInstantiable: Y\nWMPVersion: libmpv 2.0\nisNetObjInstantiable: Y\n"
                       "NetObjDRMVersion: 1.0\nNetObjDRMSecurityVersion: 2.0.0.1\n"
                       "NetObjSystemInfo: HRESULT : 80004005  INFO : Unspecified error"));

    // Without the media player library.
    s.playerVersion = [] { return QString(); };
    const QStringList lines = BuildPlatformReport(s).split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("isWMPInstantiable: HRESULT : 8007004f  INFO : Can not "
                                       "access a needed shared library"));
    EXPECT_EQ(lines[1], QStringLiteral("WMPVersion: "));
}

// A thread that is never started gives an empty report without waiting; a second Start is ignored.
// Report blocks until the thread has filled it, and later calls return the same text. The thread
// also writes the report to the log under an "Individualizer versions:" header, with CRLF line
// ends.
TEST_F(PlatformReportTest, StartUpThreadKeepsTheReport) {
    {
        CPlatformReportThread never;
        EXPECT_EQ(never.Report(), QString());
    }
    CPlatformReportThread thread;
    thread.Start();
    thread.Start();  // once only
    // Waits for the thread while the report is empty.
    const QString report = thread.Report();
    EXPECT_TRUE(report.startsWith(QStringLiteral("isWMPInstantiable: "))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("\nisNetObjInstantiable: Y\n")));
    EXPECT_EQ(thread.Report(), report);
    const QString log = QString::fromLatin1(LogContents());
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to open key DRM.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Individualizer versions:\r\nisWMPInstantiable: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("[...]\r\n")));
}
