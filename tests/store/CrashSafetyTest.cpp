// The list file is replaced atomically: a writer killed in the middle of a rewrite, or
// stopped by a full disk, leaves the old or the new file, never a truncated one.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <random>
#include <thread>

#include "store/CIniEx.h"
#include "tests/support/TestEnv.h"

namespace {

// Number of sections in the list. The checks after each kill require exactly this many, so a file
// missing its tail fails even if it still parses.
constexpr int kRecords = 10000;
// The key rewritten in every section. Its old and new values are what tell the two complete files
// apart.
const QString kStamp = QStringLiteral("Stamp");

class CrashSafetyTest : public TestEnv {
protected:
    QString ListPath() const { return Path(QStringLiteral("data/Tavimo/KOVAL.ini")); }

    // A large list (about 7 MB) whose every record has Stamp=old.
    static QByteArray OldList() {
        QByteArray out;
        // The 400-byte Description makes each record large, so one rewrite lasts long enough for a
        // kill to land inside it.
        const QByteArray description(400, 'd');
        for (int i = 0; i < kRecords; ++i) {
            const QByteArray n = QByteArray::number(i);
            // Sections are named by their index, 0 to kRecords - 1, which is why section "42"
            // exists for the full-disk test.
            out += "[" + n + "]\r\nDate=" + n + "\r\nTitle=Film " + n + "\r\nFile0=http://h/" + n +
                   ".jpg\r\nFile1=http://h/" + n + ".wmv\r\nFile2=http://h/" + n +
                   "_SMI.smi\r\nProgress=12.50\r\nDescription=" + description + "\r\nStamp=old\r\n";
        }
        return out;
    }
    // Loads the file and changes every Stamp to new in memory only.
    static void LoadAndRestamp(CIniEx& ini, const QString& path) {
        // The result is not checked here. Callers compare the resulting bytes or values instead.
        ini.OpenIniFile(path);
        QStringList sections;
        ini.GetSectionNames(sections);
        for (const QString& s : sections) ini.SetValue(s, kStamp, QStringLiteral("new"));
    }
    QStringList FilesInListFolder() const {
        // Hidden is included so that a leftover dot-named temporary file would also show up in the
        // listing.
        return QDir(QFileInfo(ListPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    }
};

TEST_F(CrashSafetyTest, WriterKilledWhileRewritingLeavesOldOrNewFile) {
    const QByteArray oldBytes = OldList();
    WriteFile(ListPath(), oldBytes);
    QByteArray newBytes;
    std::chrono::steady_clock::duration oneWrite{};
    {
        CIniEx ini;
        LoadAndRestamp(ini, ListPath());
        // Serialize yields the bytes a successful rewrite would put on disk, without touching the
        // list file.
        newBytes = ini.Serialize();
        // How long one rewrite takes here, to spread the kills over the first few.
        const QString scratchPath = Path(QStringLiteral("data/scratch.ini"));
        // The timing run writes to a copy, so the list file keeps the old bytes.
        WriteFile(scratchPath, oldBytes);
        CIniEx scratch;
        LoadAndRestamp(scratch, scratchPath);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(scratch.WriteFile());
        oneWrite = std::chrono::steady_clock::now() - start;
    }
    ASSERT_NE(newBytes, oldBytes);
    // Every one of the kRecords sections must carry the new stamp, so old and new differ in
    // content and not only in layout.
    ASSERT_EQ(newBytes.count("Stamp=new"), kRecords);

    // A fixed seed makes the kill delays repeat from run to run.
    std::mt19937 random(7);
    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < 12; ++round) {
        WriteFile(ListPath(), oldBytes);
        int ready[2];
        // The child writes one byte once it has loaded the list, so the kill delay counts from the
        // first rewrite and not from fork and load.
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            CIniEx ini;
            LoadAndRestamp(ini, ListPath());
            const ssize_t ignored = ::write(ready[1], "r", 1);
            (void)ignored;
            // The child never leaves this loop. It ends only by the parent's SIGKILL.
            for (;;) ini.WriteFile();  // rewrites the whole list until killed
        }
        ::close(ready[1]);
        char byte = 0;
        const bool childReady = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        // Kill somewhere within the first three rewrites.
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(oneWrite) *
                           std::uniform_int_distribution<int>(0, 300)(random) / 100;
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // This is checked only after the kill and waitpid, so a failed read still leaves no child
        // running.
        ASSERT_TRUE(childReady);
        // The child must have died by the signal. A normal exit would mean it left the endless
        // loop.
        ASSERT_TRUE(WIFSIGNALED(status));

        const QByteArray onDisk = ReadFile(ListPath());
        // Any other content, such as a file cut somewhere between the two sizes, fails here, and
        // both sizes are printed.
        ASSERT_TRUE(onDisk == oldBytes || onDisk == newBytes)
            << "round " << round << ": " << onDisk.size() << " bytes, old " << oldBytes.size()
            << ", new " << newBytes.size();
        (onDisk == oldBytes ? sawOld : sawNew)++;
        // Parsing the file again confirms it is usable as a list and not only equal to a known
        // byte string.
        CIniEx parsed;
        ASSERT_TRUE(parsed.OpenIniFile(ListPath()));
        QStringList sections;
        parsed.GetSectionNames(sections);
        ASSERT_EQ(sections.size(), kRecords);
    }
    // Both outcomes pass. The counts are recorded only to show how the kills fell.
    RecordProperty("old", sawOld);
    RecordProperty("new", sawNew);
}

TEST_F(CrashSafetyTest, FullDiskKeepsTheOldFileAndMemory) {
    const QByteArray oldBytes = OldList();
    WriteFile(ListPath(), oldBytes);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Files may not grow beyond half the list: writes fail as on a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit is half the old list's size, so a full rewrite cannot fit, while reading the
        // list is unaffected.
        const rlim_t limit = static_cast<rlim_t>(oldBytes.size() / 2);
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        CIniEx ini;
        LoadAndRestamp(ini, ListPath());
        const bool failed = !ini.WriteFile();
        // After the failed write, memory must still hold the new stamps. A second write must then
        // fail the same way.
        const bool kept = ini.GetValue(QStringLiteral("42"), kStamp) == QStringLiteral("new");
        // The verdict goes back to the parent by exit status. _exit skips the exit handlers and
        // static destructors inherited from the parent.
        const bool failedAgain = !ini.WriteFile();
        ::_exit(failed && kept && failedAgain ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The old file is left byte for byte.
    EXPECT_EQ(ReadFile(ListPath()), oldBytes);
    EXPECT_EQ(
        LogMessages().count(QStringLiteral("[WriteFile] Ini file could not open for writing")), 2);
    // Only the list itself remains, so no temporary file is left in the folder.
    EXPECT_EQ(FilesInListFolder(), QStringList{QStringLiteral("KOVAL.ini")});
}

}  // namespace
