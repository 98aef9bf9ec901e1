/*
 * Tests the log line format. Each line starts with "[h:m:s] " and ends with CR LF, and an embedded
 * "\n" also becomes CR LF. Characters up to 255 are written as single bytes, and one above 255
 * ends the line. The file also checks that a log folder that cannot be written loses the line
 * quietly, and that concurrent threads and a forked process each append whole lines.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <thread>
#include <vector>

#include "app/base/Log.h"
#include "tests/support/TestEnv.h"

class LogTest : public TestEnv {};

TEST_F(LogTest, LineFormatAndEncoding) {
    Log("Threads: %d Time: %.2f secs\n. Result: %s", 2, 1.5, "Ok");
    Log("%s", "");
    LogLine(QStringLiteral("caf\u00e9 \u00ff"));
    LogLine(QStringLiteral("before\u0416after"));  // a character above 255 ends the line

    const QByteArray log = LogContents();
    static const QRegularExpression format(QStringLiteral(
        "^\\[\\d{1,2}:\\d{1,2}:\\d{1,2}\\] Threads: 2 Time: 1.50 secs\\r\\n\\. Result: Ok\\r\\n"
        "\\[\\d{1,2}:\\d{1,2}:\\d{1,2}\\] \\r\\n"
        "\\[\\d{1,2}:\\d{1,2}:\\d{1,2}\\] caf\\x{e9} \\x{ff}\\r\\n"
        "\\[\\d{1,2}:\\d{1,2}:\\d{1,2}\\] before\\r\\n$"));
    EXPECT_TRUE(format.match(QString::fromLatin1(log)).hasMatch()) << log.toStdString();
    // The raw bytes are checked as well, because the regular expression only sees the text after
    // Latin-1 decoding.
    EXPECT_TRUE(log.contains("caf\xe9 \xff\r\n"));  // one byte per character up to 255
}

TEST_F(LogTest, UnwritableFolderDropsTheLine) {
    // TMPDIR points at a folder that does not exist, so the log file cannot be created there.
    qputenv("TMPDIR", QFile::encodeName(Path(QStringLiteral("missing/folder"))));
    Log("lost %d", 1);  // must neither throw nor crash
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("missing/folder/Tavagent.log"))));
}

TEST_F(LogTest, ThreadsAndProcessesAppendWholeLines) {
    constexpr int kLines = 300;
    // The fork comes before any thread starts, so the child copies a process with a single thread.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    auto writeLines = [](const char* who) {
        for (int i = 0; i < kLines; ++i) Log("%s line %d with some padding text", who, i);
    };
    if (child == 0) {
        writeLines("child");
        _exit(0);
    }
    std::vector<std::thread> threads;
    for (const char* who : {"t1", "t2", "t3"}) threads.emplace_back(writeLines, who);
    for (auto& t : threads) t.join();
    int status = 0;
    waitpid(child, &status, 0);

    const QStringList lines = LogMessages();
    // Four writers of 300 lines each give 1200. A line split in two or merged with another would
    // change this count or fail the pattern below.
    ASSERT_EQ(lines.size(), 4 * kLines);
    static const QRegularExpression whole(
        QStringLiteral("^(child|t1|t2|t3) line \\d+ with some padding text$"));
    for (const QString& l : lines) ASSERT_TRUE(whole.match(l).hasMatch()) << l.toStdString();
}
