// Worker notices reaching the main thread, with real threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <thread>

#include "app/cMessageWindow.h"
#include "tests/support/PrivateBus.h"

namespace {

// Records every handler call as "name:args".
class Recorder : public IWorkerNotifyHandler {
public:
    QStringList calls;
    std::atomic<int> progressCalls{0};
    void OnDownloadCompleted() override { calls << QStringLiteral("completed"); }
    void OnThreadMessage(ExceptionPtr e) override { calls << QStringLiteral("message:") + e->LogText(); }
    void OnProgress(const ProgressSnapshot& p) override {
        ++progressCalls;
        calls << QStringLiteral("progress:%1:%2:%3").arg(p.vti_id).arg(p.n).arg(p.position);
    }
    void OnDrmInfo() override { calls << QStringLiteral("drm"); }
    void OnThreadStatus(ExceptionPtr e) override { calls << QStringLiteral("status:") + e->LogText(); }
    void OnEvent(const QString& id, int code) override { calls << QStringLiteral("event:%1:%2").arg(id).arg(code); }
    void OnLicenceState(const QString& id, const LicenceStateRecord& s) override {
        calls << QStringLiteral("licence:%1:%2").arg(id).arg(s.value[1]);
    }
    void SetDownloadValues(const QString& id, const std::map<QString, QString>& v) override {
        calls << QStringLiteral("values:%1:%2").arg(id).arg(v.size());
    }
    void OnSetSize(const QString& id, int n, int64_t size) override {
        calls << QStringLiteral("size:%1:%2:%3").arg(id).arg(n).arg(size);
    }
    void OnThreadEnded(WorkerHandle h) override { calls << QStringLiteral("ended:%1").arg(h); }
};

void SetProgress(const QString& id, int n, int64_t position) {
    SharedProgress& shared = SharedProgress::Instance();
    std::lock_guard<std::mutex> lock(shared.Mutex());
    shared.Data().vti_id = id;
    shared.Data().n = n;
    shared.Data().position = position;
}

void ProcessEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

class MessageWindowTest : public ::testing::Test {
protected:
    TestApplication app;
    Recorder owner;
};

}  // namespace

TEST_F(MessageWindowTest, DispatchesEveryCodeInOrder) {
    cMessageWindow window(owner);
    auto target = window.Target();
    SetProgress(QStringLiteral("other"), 1, 4096);
    std::thread worker([&] {
        LicenceStateRecord licence;
        licence.value[1] = 3;
        target->Post(kNoticeCompleted);
        target->Post(kNoticeMessage, std::make_unique<cSimpleException>(10007, QStringLiteral("reset")));
        target->Post(kNoticeProgress);
        target->Post(kNoticeHeaderLoaded);
        target->Post(kNoticeStatus, std::make_unique<cSimpleException>(2001, QStringLiteral("disk")));
        target->Post(kNoticeEvent, EventRecord{QStringLiteral("v1"), 0});
        target->Post(kNoticeLicence, LicenceRecord{QStringLiteral("v1"), licence});
        target->Post(kNoticeValues, ValuesRecord{QStringLiteral("v1"), {{QStringLiteral("Duration"), QStringLiteral("60")}}});
        target->Post(kNoticeSetSize, SizeRecord{QStringLiteral("v1"), 2, 5000000000LL});
        for (int code : {kNoticeEvent, kNoticeLicence, kNoticeValues, kNoticeSetSize}) target->Post(code);  // null records
        target->Post(42, EventRecord{QStringLiteral("ignored"), 1});
        target->Post(kNoticeThreadEnded, WorkerHandle{7});
    });
    worker.join();
    ProcessEvents();
    EXPECT_EQ(owner.calls, QStringList({"completed", "message:#10007: reset", "progress:other:1:4096", "drm",
                                        "status:#2001: disk", "event:v1:0", "licence:v1:3", "values:v1:1",
                                        "size:v1:2:5000000000", "ended:7"}));
}

TEST_F(MessageWindowTest, ProgressIsCoalescedAndSendWaits) {
    cMessageWindow window(owner);
    auto target = window.Target();
    std::thread worker([&] {
        for (int i = 1; i <= 5000; ++i) {
            SetProgress(QStringLiteral("v"), 1, i * 4096LL);
            target->Post(kNoticeProgress);
        }
    });
    worker.join();
    ProcessEvents();
    EXPECT_EQ(owner.progressCalls, 1);  // one notice waited; it read the latest values
    EXPECT_EQ(owner.calls.last(), QStringLiteral("progress:v:1:20480000"));

    // A synchronous report returns only once the main thread has handled it.
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        SetProgress(QStringLiteral("v"), 1, 1);
        target->Send(kNoticeProgress);
        sent = true;
    });
    EXPECT_TRUE(WaitUntil([&] {
        ProcessEvents();
        return sent.load();
    }));
    sender.join();
    EXPECT_EQ(owner.calls.last(), QStringLiteral("progress:v:1:1"));
}

TEST_F(MessageWindowTest, WindowGoneWhileWorkersPost) {
    auto window = std::make_unique<cMessageWindow>(owner);
    auto target = window->Target();
    constexpr int kNotices = 3000;
    std::atomic<int> refused{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kNotices; ++i) {
                if (!target->Post(kNoticeMessage, std::make_unique<cSimpleException>(w, QStringLiteral("x"))))
                    ++refused;
                if (w == 0 && i % 50 == 0 && !target->Send(kNoticeProgress)) ++refused;
            }
        });
    }
    // Handle some notices, then let the window go while the workers still post:
    // queued notices and their records go with it, and a waiting sender is released.
    ASSERT_TRUE(WaitUntil([&] {
        ProcessEvents();
        return owner.calls.size() >= 300;
    }));
    window.reset();
    for (auto& t : workers) t.join();
    EXPECT_GT(refused.load(), 0);
    EXPECT_LT(owner.calls.size(), 3 * kNotices);
    EXPECT_FALSE(target->Alive());
    EXPECT_FALSE(target->Post(kNoticeCompleted));
}
