/*
 * Checks the folder helpers of the platform layer: mapping a path to the root of its volume,
 * whether that root exists, the video folder read from the user-dirs file, a private temporary
 * folder and free space.
 */
#include <sys/stat.h>

#include <QDir>

#include "platform/Folders.h"
#include "tests/support/TestEnv.h"

using namespace platform::Folders;

class FoldersTest : public TestEnv {};

// Paths under /media/<user>/<name>, /run/media/<user>/<name> and /mnt/<name> give that volume;
// anything else, a bare /media/<user> or a relative path included, gives /.
TEST(Folders, RootOfPaths) {
    const struct {
        const char* path;
        const char* root;
    } cases[] = {
        {"/media/ann/USB/KOVAL/Film", "/media/ann/USB"},
        {"/media/ann", "/"},
        {"/run/media/ann/Disk/x", "/run/media/ann/Disk"},
        {"/mnt/films/KOVAL", "/mnt/films"},
        {"/home/ann/Videos/KOVAL", "/"},
        {"relative/path", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RootOf(QLatin1String(c.path)), QLatin1String(c.root)) << c.path;
}

TEST_F(FoldersTest, RootExistsNeedsAMountedVolume) {
    EXPECT_TRUE(RootExists(Home() + QStringLiteral("/x")));
    EXPECT_FALSE(RootExists(QStringLiteral("/mnt/koval-volume-that-is-gone/KOVAL")));
    EXPECT_FALSE(RootExists(QString()));
}

TEST_F(FoldersTest, VideoFolderFromUserDirs) {
    QString out;
    EXPECT_EQ(VideoFolder(out), Lookup::SourceMissing);
    WriteFile(Path(QStringLiteral("config/user-dirs.dirs")), "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    EXPECT_EQ(VideoFolder(out), Lookup::ValueMissing);
    // A comment line is skipped, $HOME becomes Home() and an escaped quote stays as a quote.
    WriteFile(Path(QStringLiteral("config/user-dirs.dirs")),
              "# comment\nXDG_VIDEOS_DIR=\"$HOME/Vid\\\"eos\"\n");
    EXPECT_EQ(VideoFolder(out), Lookup::Found);
    EXPECT_EQ(out, Home() + QStringLiteral("/Vid\"eos"));
}

TEST_F(FoldersTest, PrivateTempFolderAndFreeSpace) {
    EXPECT_EQ(TempFolder(), Path(QStringLiteral("tmp")));
    // With TMPDIR unset, the folder made is private: mode 0700 and owned by the current user.
    qunsetenv("TMPDIR");
    const QString temp = TempFolder();
    ASSERT_FALSE(temp.isEmpty());
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(temp).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_GT(FreeSpace(Home()), 0);
    EXPECT_EQ(FreeSpace(Path(QStringLiteral("nowhere"))), -1);
}
