/*
 * Tests CheckEnvironment through a Sources subclass that injects the system and player versions
 * and can hide the personal folder, while every other folder lookup uses the real folders of the
 * test home. The failing checks throw cSimpleException with codes 1001 to 1004. The system version
 * is checked before the player version. The download folder is picked from a stored folder whose
 * volume exists, then the xdg video folder, then "My Videos" in the home folder. Each fallback has
 * the program name appended and is created on disk.
 */
#include <QDir>

#include "app/base/Environment.h"
#include "app/base/Settings.h"
#include "app/base/cSimpleException.h"
#include "tests/support/TestEnv.h"

namespace {

// Real folders of the test's private home; versions injected.
class Sources : public EnvironmentSources {
public:
    int major = 6, minor = 1;
    QString player = QStringLiteral("2,0");
    bool noHome = false;
    // Always reports success, so only the numbers themselves decide the outcome.
    bool SystemVersion(int& ma, int& mi) override {
        ma = major;
        mi = minor;
        return true;
    }
    QString PlayerVersion() override { return player; }
    platform::Folders::Lookup PersonalFolder(QString& out) override {
        // ValueMissing simulates a system without a personal folder; otherwise the base lookup
        // runs.
        if (noHome) return platform::Folders::Lookup::ValueMissing;
        return EnvironmentSources::PersonalFolder(out);
    }
};

}  // namespace

// Keeps the last successful result in result, so the tests can read its folders after Check
// returns 0.
class EnvironmentTest : public TestEnv {
protected:
    // Runs the check; returns the error code (0 when it passed) and its text.
    int Check(Sources& s, QString* text = nullptr) {
        try {
            result = CheckEnvironment(s, QStringLiteral("KOVAL"));
            return 0;
        } catch (const cSimpleException& e) {
            if (text) *text = e.Message();
            return e.Code();
        }
    }
    EnvironmentResult result;
};

// The cases show the accepted versions: 5.1 passes, 4.10 fails with 1003 even when the player
// string is empty, and the player string is read as comma-separated parts. "10,0,0,3646" passes,
// while "1,109", an empty string or "abc" all fail with 1001.
TEST_F(EnvironmentTest, VersionChecksInOrder) {
    const struct {
        int major, minor;
        const char* player;
        int code;
        const char* text;
    } cases[] = {
        {5, 1, "2,0", 0, ""},
        {6, 1, "10,0,0,3646", 0, ""},
        {4, 10, "2,0", 1003, "OS not valid: 4.10"},
        {4, 10, "", 1003, "OS not valid: 4.10"},  // the system is checked first
        {6, 1, "1,109", 1001, "WMP 9 or higher is required"},
        {6, 1, "", 1001, "WMP 9 or higher is required"},  // no player library at all
        {6, 1, "abc", 1001, "WMP 9 or higher is required"},
    };
    for (const auto& c : cases) {
        Sources s;
        s.major = c.major;
        s.minor = c.minor;
        s.player = QLatin1String(c.player);
        QString text;
        EXPECT_EQ(Check(s, &text), c.code) << c.major << "." << c.minor << " " << c.player;
        if (c.code) {
            EXPECT_EQ(text, QLatin1String(c.text));
        }
    }
}

TEST_F(EnvironmentTest, DownloadFolderPreferenceChain) {
    Sources s;
    // No xdg-user-dirs file: the home folder's "My Videos".
    ASSERT_EQ(Check(s), 0);
    EXPECT_EQ(result.downloadFolder, Home() + QStringLiteral("/My Videos/KOVAL"));
    // With no shell-folder source, the fallback is logged along with both versions.
    EXPECT_TRUE(LogHas(QStringLiteral("Unable to open Shell Folders KEY. OS = 6.1, WMP = 2,0")));
    EXPECT_TRUE(QDir(result.downloadFolder).exists());
    EXPECT_EQ(result.listPath, Path(QStringLiteral("data/Tavimo/KOVAL.ini")));
    EXPECT_TRUE(QDir(Path(QStringLiteral("data/Tavimo"))).exists());

    // The video folder when xdg-user-dirs names one; a stored folder on a volume
    // that is gone is passed over and kept as it is.
    WriteFile(Path(QStringLiteral("config/user-dirs.dirs")), "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
    const QString gone = QStringLiteral("/mnt/koval-removed-drive/Films");
    Settings::StoreDownloadFolder(gone);
    ASSERT_EQ(Check(s), 0);
    // The stored folder under /mnt is skipped because its volume is absent, yet it stays stored,
    // unchanged, for later runs.
    EXPECT_EQ(result.downloadFolder, Home() + QStringLiteral("/Videos/KOVAL"));
    EXPECT_EQ(Settings::StoredDownloadFolder(), gone);

    // A stored folder whose volume is there wins.
    Settings::StoreDownloadFolder(Path(QStringLiteral("chosen/films")));
    ASSERT_EQ(Check(s), 0);
    // A stored folder is used exactly as given, without the program name appended.
    EXPECT_EQ(result.downloadFolder, Path(QStringLiteral("chosen/films")));
}

// The user-dirs file names no video folder and the personal folder is hidden, so every source
// fails. Both misses are logged before error 1002 is thrown.
TEST_F(EnvironmentTest, NoFolderAtAllIs1002) {
    WriteFile(Path(QStringLiteral("config/user-dirs.dirs")), "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    Sources s;
    s.noHome = true;
    QString text;
    EXPECT_EQ(Check(s, &text), 1002);
    EXPECT_EQ(text, QStringLiteral("Unable to read path from registry !"));
    EXPECT_TRUE(LogHas(QStringLiteral("My Video not found. OS = 6.1, WMP = 2,0")));
    EXPECT_TRUE(LogHas(QStringLiteral("Personal not found. OS = 6.1, WMP = 2,0")));
}

// A regular file named "blocker" makes every folder under it impossible to create. The stored
// download folder fails first. Once it is cleared, the list folder under XDG_DATA_HOME fails too,
// and both failures give 1004 with the path in the message.
TEST_F(EnvironmentTest, FolderThatCannotBeCreatedIs1004) {
    WriteFile(Path(QStringLiteral("blocker")), "a file where a folder should be");
    Settings::StoreDownloadFolder(Path(QStringLiteral("blocker/KOVAL")));
    Sources s;
    QString text;
    EXPECT_EQ(Check(s, &text), 1004);
    EXPECT_EQ(text,
              QStringLiteral("Can not create directory: ") + Path(QStringLiteral("blocker/KOVAL")));

    Settings::StoreDownloadFolder(QString());
    qputenv("XDG_DATA_HOME", QFile::encodeName(Path(QStringLiteral("blocker/data"))));
    EXPECT_EQ(Check(s, &text), 1004);
    EXPECT_EQ(text, QStringLiteral("Can not create directory: ") +
                        Path(QStringLiteral("blocker/data/Tavimo")));
    EXPECT_TRUE(
        LogHas(QStringLiteral("Problem creating : ") + Path(QStringLiteral("blocker/data"))));
}

// A trailing slash is accepted, an existing folder and the root count as success, and an empty
// path fails.
TEST_F(EnvironmentTest, CreateFolderWithParents) {
    EXPECT_TRUE(CreateFolderWithParents(Path(QStringLiteral("a/b/c/"))));
    EXPECT_TRUE(QDir(Path(QStringLiteral("a/b/c"))).exists());
    EXPECT_TRUE(CreateFolderWithParents(Path(QStringLiteral("a/b"))));  // exists already
    EXPECT_TRUE(CreateFolderWithParents(QStringLiteral("/")));
    EXPECT_FALSE(CreateFolderWithParents(QString()));
}
