// The DRM client upgrade: its status logging and outcome, driven through a
// scripted platform reader (this platform's own reader cannot start an upgrade).
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <thread>

#include "rights/CIndividualizer.h"
#include "tests/support/TestEnv.h"

namespace {

// Delivers one individualization step as the platform reader would, with the same result both as
// the call's result and in the status record.
void Report(IReaderCallback* cb, uint32_t step, int32_t result = 0) {
    IndividualizeStatus s;
    s.result = result;
    s.status = step;
    cb->OnStatus(kReaderIndividualize, result, &s);
}

// A platform reader whose upgrade reports the given steps from a thread of its
// own, and whose cancellation reports "cancelled" when asked to.
class ScriptedReader : public IDrmUpgradeReader {
public:
    std::vector<uint32_t> steps;
    // A negative value makes Individualize fail at once without starting a reporting thread.
    int32_t startResult = 0;
    // When false, CancelIndividualization returns 0 but never reports the cancellation.
    bool confirmCancel = true;
    bool cancelled = false;

    // Joins every reporting thread, each of which uses this reader and its stored callback, before
    // the reader's members are destroyed.
    ~ScriptedReader() override {
        for (std::thread& t : m_threads) t.join();
    }
    // Keeps the callback for the reporting threads; the failure returned here gives the first
    // logged line, and the upgrade still goes ahead.
    int32_t Open(const QString&, IReaderCallback* cb) override {
        m_callback = cb;
        return static_cast<int32_t>(0x80070002u);  // no file of that (empty) name
    }
    int32_t Close() override { return 0; }
    int32_t Individualize(uint32_t) override {
        if (startResult < 0) return startResult;
        m_threads.emplace_back([this] {
            for (uint32_t s : steps) Report(m_callback, s);
        });
        return 0;
    }
    int32_t CancelIndividualization() override {
        cancelled = true;
        if (confirmCancel) m_threads.emplace_back([this] { Report(m_callback, kIndivCancelled); });
        return 0;
    }

private:
    IReaderCallback* m_callback = nullptr;
    std::vector<std::thread> m_threads;
};

class IndividualizerTest : public TestEnv {
protected:
    // Outcome is read statically and outlives any one individualizer, so it is reset before each
    // test.
    void SetUp() override {
        TestEnv::SetUp();
        CIndividualizer::ResetProcessState();
    }
    QStringList Logged() const { return LogMessages(); }
};

}  // namespace

TEST_F(IndividualizerTest, EachStatusIsLoggedOnce) {
    // With no reader the individualizer still takes statuses directly; repeated Begin and
    // Installing log one line each, and Succeeded sets the outcome to 0.
    CIndividualizer indiv(nullptr);
    for (uint32_t s : {kIndivBegin, kIndivBegin, kIndivDownloading, kIndivInstalling,
                       kIndivInstalling, kIndivSucceeded})
        Report(&indiv, s);
    EXPECT_EQ(Logged(),
              (QStringList{QStringLiteral("Individualization process started."),
                           QStringLiteral("Security upgrade is being downloaded."),
                           QStringLiteral("Security upgrade is being installed."),
                           QStringLiteral("Individualization process completed succesfully.")}));
    EXPECT_EQ(CIndividualizer::Outcome(), 0);
}

TEST_F(IndividualizerTest, OutcomesErrorsAndOtherStatuses) {
    struct Case {
        uint32_t step;
        int outcome;
        const char* text;
    } cases[] = {
        {kIndivFailed, 1, "Individualization process failed."},
        {kIndivCancelled, 2, "Individualization process canceled."},
        {64, 2, ""},  // unknown: an empty line, the outcome stays
    };
    // Failed sets outcome 1 and Cancelled 2; an unknown step logs an empty line and leaves 2 in
    // place, and the last result passed is kept as LastError.
    CIndividualizer indiv(nullptr);
    for (const Case& c : cases) {
        Report(&indiv, c.step, static_cast<int32_t>(0x80004005u));
        EXPECT_EQ(CIndividualizer::Outcome(), c.outcome) << c.step;
        EXPECT_EQ(Logged().last(), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(indiv.LastError(), static_cast<int32_t>(0x80004005u));
    // A status other than individualization is logged as its number and its result, each in eight
    // hex digits.
    indiv.OnStatus(kReaderClosed, static_cast<int32_t>(0x80004005u), nullptr);
    EXPECT_EQ(Logged().last(), QStringLiteral("Status 0x0000000D - 0x80004005"));
}

TEST_F(IndividualizerTest, UpgradeThatCompletes) {
    auto reader = std::make_unique<ScriptedReader>();
    reader->steps = {kIndivBegin, kIndivDownloading, kIndivInstalling, kIndivSucceeded};
    CIndividualizer indiv(std::move(reader));
    EXPECT_EQ(indiv.Individualize(), 0);
    const QStringList log = Logged();
    EXPECT_EQ(log.first(), QStringLiteral("Failed to open empty file."));
    // The open failure line and one line for each of the four steps.
    EXPECT_EQ(log.size(), 5);
    EXPECT_EQ(log.last(), QStringLiteral("Individualization process completed succesfully."));
}

TEST_F(IndividualizerTest, UpgradeThatNeverEndsIsCancelled) {
    auto reader = std::make_unique<ScriptedReader>();
    reader->steps = {kIndivBegin};
    ScriptedReader* raw = reader.get();
    // With these limits the upgrade, which only ever reports Begin, is cancelled, and the
    // confirmed cancellation makes Individualize return the cancelled outcome 2.
    CIndividualizer indiv(std::move(reader), 100, 30000);
    EXPECT_EQ(indiv.Individualize(), 2);
    EXPECT_TRUE(raw->cancelled);
    EXPECT_TRUE(LogHas(
        QStringLiteral("Failed to individualize in a reasonable amount of time. Canceling...")));
    EXPECT_TRUE(LogHas(QStringLiteral("Individualization process canceled.")));
}

TEST_F(IndividualizerTest, CancellationThatIsNeverConfirmed) {
    auto reader = std::make_unique<ScriptedReader>();
    reader->confirmCancel = false;
    // With limits this short and a cancellation that is never confirmed, Individualize gives up
    // with -1.
    CIndividualizer indiv(std::move(reader), 20, 20);
    EXPECT_EQ(indiv.Individualize(), -1);
    EXPECT_TRUE(LogHas(QStringLiteral(
        "Failed to cancel individualize in a reasonable amount of time. FATAL ERROR !")));
}

TEST_F(IndividualizerTest, UpgradeThatCannotStart) {
    auto reader = std::make_unique<ScriptedReader>();
    reader->startResult = static_cast<int32_t>(0x80070005u);
    // A start failure is returned as -1 and logged with its code in hex.
    EXPECT_EQ(CIndividualizer(std::move(reader)).Individualize(), -1);
    EXPECT_TRUE(LogHas(QStringLiteral("Failed to start individualization 0x80070005")));

    // This platform's reader has no client to upgrade.
    EXPECT_EQ(CIndividualizer().Individualize(), -1);
    EXPECT_EQ(Logged().last(), QStringLiteral("Failed to start individualization 0x80004001"));
    // Without a reader nothing is tried.
    EXPECT_EQ(CIndividualizer(nullptr).Individualize(), -1);
}
