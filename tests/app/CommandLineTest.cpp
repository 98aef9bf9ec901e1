/*
 * Tests three things: how ReadVerbs picks verbs out of a command-line buffer, how
 * ApplyLanguageSetting maps a language code to the default QLocale, and how the CExeModule monitor
 * ends the program once the idle time-out passes after a shutdown signal.
 */
#include <QLocale>
#include <atomic>
#include <future>

#include "app/CExeModule.h"
#include "app/CommandLine.h"
#include "app/base/Language.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestEnv.h"

// As the cases show, a verb may start with "-" or "/", its case is ignored, "-showing" still
// counts as Show, and "-Automation" gives Embedding. Unknown or plain tokens are skipped.
TEST(CommandLine, VerbsInOrder) {
    using V = Verb;
    const struct {
        QStringList args;
        std::vector<Verb> verbs;
    } cases[] = {
        {{"-show", "-check"}, {V::Show, V::Check}},
        {{"-CHECK"}, {V::Check}},
        {{"/Embedding"}, {V::Embedding}},
        {{"-Automation"}, {V::Embedding}},
        {{"-Embedding", "-show"}, {V::Show}},  // the whole token must be the verb
        {{"-regserver", "-show"}, {V::RegServer, V::Show}},
        {{"-unregserver", "-show"}, {V::UnregServer}},
        {{"-showing", "/quitter"}, {V::Show, V::Quit}},
        {{"-indiv", "-oldboy"}, {V::Indiv, V::OldBoy}},
        {{"-unknown", "plain", "-x-show"}, {V::Show}},
        {{"no", "verbs"}, {}},
        {{QString(300, QLatin1Char('a')), "-show"}, {}},  // cut after 259 characters
    };
    // In the last case the 300-character argument fills the buffer past 259 characters, so the
    // later "-show" is never read and no verb results.
    for (const auto& c : cases) {
        const QString buffer = CommandLineBuffer(c.args);
        EXPECT_EQ(ReadVerbs(buffer), c.verbs) << buffer.toStdString();
    }
}

// A code with no table entry returns -1 and leaves the German default in place. Both 1036 and an
// empty setting select French, and both return 0.
TEST(Language, TableHasFrenchOnly) {
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(ApplyLanguageSetting(QStringLiteral("1034")), -1);  // Spanish: no entry
    EXPECT_EQ(QLocale().language(), QLocale::German);
    EXPECT_EQ(ApplyLanguageSetting(QStringLiteral("1036")), 0);
    EXPECT_EQ(QLocale().language(), QLocale::French);
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(ApplyLanguageSetting(QString()), 0);
    EXPECT_EQ(QLocale().language(), QLocale::French);
    EXPECT_EQ(LanguageIndex(), 0);
}

// Two clients still hold locks when shutdown is signalled. After the 100 ms time-out the monitor
// releases them, the lock count drops to 0, and the callback is called exactly twice.
TEST(ExeModule, MonitorEndsTheProgramAfterIdleTimeout) {
    // Quit after the idle time-out, releasing locks clients still hold.
    CExeModule module;
    std::atomic<int> posts{0};
    std::promise<void> ended;
    module.StartMonitor([&] {
        if (++posts == 2) ended.set_value();
    });
    module.Lock();
    module.Lock();
    module.SetIdleTimeout(100);
    module.SignalShutdown();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(module.LockCount(), 0);
    EXPECT_EQ(posts, 2);
}

// With no time-out set, the last Unlock only wakes the monitor, which waits again. The count of
// waits begun reaching 2 proves this before a finite time-out is set.
TEST(ExeModule, InfiniteTimeoutKeepsRunningUntilQuitRequest) {
    CExeModule module;
    std::atomic<int> posts{0};
    module.StartMonitor([&] { ++posts; });
    module.Lock();
    module.Unlock();  // the last client leaves: signalled, but no time-out yet
    // The monitor takes the signal and waits again, without limit, posting nothing.
    ASSERT_TRUE(WaitUntil([&] { return module.WaitsBegun() == 2; }, 10000));
    EXPECT_EQ(posts, 0);
    module.SetIdleTimeout(100);
    module.SignalShutdown();
    EXPECT_TRUE(WaitUntil([&] { return posts == 2; }, 10000));
}
