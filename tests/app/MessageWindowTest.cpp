// Worker notices reaching the main thread, with real threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/base/cMessageWindow.h"
#include "tests/support/PrivateBus.h"

namespace {

// Records every handler call as "name:args".
class Recorder : public IWorkerNotifyHandler {
public:
    QStringList calls;
    std::atomic<int> progressCalls{0};
    std::atomic<bool> recordHeldByHandler{false};
    void OnDownloadCompleted() override { calls << QStringLiteral("completed"); }
    void OnThreadMessage(ExceptionPtr e) override {
        calls << QStringLiteral("message:") + e->LogText();
    }
    void OnProgress(const ProgressSnapshot& p) override {
        ++progressCalls;
        calls << QStringLiteral("progress:%1:%2:%3").arg(p.vti_id).arg(p.n).arg(p.position);
        // Meanwhile the download thread must be able to write the record.
        std::thread writer([this] {
            std::mutex& record = SharedProgress::Instance().Mutex();
            if (!record.try_lock()) {
                recordHeldByHandler = true;
                return;
            }
            record.unlock();
        });
        writer.join();
    }
    void OnDrmInfo() override { calls << QStringLiteral("drm"); }
    void OnThreadStatus(ExceptionPtr e) override {
        calls << QStringLiteral("status:") + e->LogText();
    }
    void OnEvent(const QString& id, int code) override {
        calls << QStringLiteral("event:%1:%2").arg(id).arg(code);
    }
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

void ProcessEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class MessageWindowTest : public ::testing::Test {
protected:
    // A worker's synchronous progress report at a position; true once the main
    // thread has handled it and the worker went on.
    bool SendFromWorker(NotifyTarget& target, int64_t position) {
        std::atomic<bool> sent{false};
        std::thread sender([&] {
            SetProgress(QStringLiteral("v"), 1, position);
            target.Send(kNoticeProgress);
            sent = true;
        });
        const bool ok = PumpUntil([&] { return sent.load(); });
        sender.join();
        return ok;
    }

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
        target->Post(kNoticeMessage,
                     std::make_unique<cSimpleException>(10007, QStringLiteral("reset")));
        target->Post(kNoticeProgress);
        target->Post(kNoticeHeaderLoaded);
        target->Post(kNoticeStatus,
                     std::make_unique<cSimpleException>(2001, QStringLiteral("disk")));
        target->Post(kNoticeEvent, EventRecord{QStringLiteral("v1"), 0});
        target->Post(kNoticeLicence, LicenceRecord{QStringLiteral("v1"), licence});
        target->Post(kNoticeValues,
                     ValuesRecord{QStringLiteral("v1"),
                                  {{QStringLiteral("Duration"), QStringLiteral("60")}}});
        target->Post(kNoticeSetSize, SizeRecord{QStringLiteral("v1"), 2, 5000000000LL});
        for (int code : {kNoticeEvent, kNoticeLicence, kNoticeValues, kNoticeSetSize})
            target->Post(code);  // null records
        target->Post(42, EventRecord{QStringLiteral("ignored"), 1});
        target->Post(kNoticeThreadEnded, WorkerHandle{7});
    });
    worker.join();
    ProcessEvents();
    EXPECT_EQ(owner.calls,
              QStringList({"completed", "message:#10007: reset", "progress:other:1:4096", "drm",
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
    EXPECT_TRUE(SendFromWorker(*target, 1));
    EXPECT_EQ(owner.calls.last(), QStringLiteral("progress:v:1:1"));
}

// However often the download thread reports, the handler runs at most once per
// interval; what was reported meanwhile arrives when the interval ends, and a
// synchronous report is handled at once.
TEST_F(MessageWindowTest, ProgressIsPacedAndTheLatestValuesArrive) {
    cMessageWindow window(owner);
    window.SetProgressInterval(3600 * 1000);
    auto target = window.Target();
    auto post = [&](int64_t position) {
        std::thread([&] {
            SetProgress(QStringLiteral("v"), 1, position);
            target->Post(kNoticeProgress);
        }).join();
    };
    post(4096);
    ProcessEvents();
    EXPECT_EQ(owner.calls, QStringList({"progress:v:1:4096"}));
    post(8192);
    post(12288);
    ProcessEvents();
    EXPECT_EQ(owner.progressCalls, 1);

    EXPECT_TRUE(SendFromWorker(*target, 16384));
    EXPECT_EQ(owner.calls.last(), QStringLiteral("progress:v:1:16384"));

    post(20480);
    window.SetProgressInterval(10);
    EXPECT_TRUE(WaitUntil([&] {
        ProcessEvents();
        return owner.calls.last() == QStringLiteral("progress:v:1:20480");
    }));
}

// A notice posted after a progress report never overtakes it, even while the
// progress handler is paced.
TEST_F(MessageWindowTest, PacedProgressGoesBeforeLaterNotices) {
    cMessageWindow window(owner);
    window.SetProgressInterval(3600 * 1000);
    auto target = window.Target();
    std::thread([&] {
        SetProgress(QStringLiteral("v"), 1, 4096);
        target->Post(kNoticeProgress);
    }).join();
    ProcessEvents();
    std::thread([&] {
        SetProgress(QStringLiteral("v"), 1, 98304);
        target->Post(kNoticeProgress);
        target->Post(kNoticeStatus,
                     std::make_unique<cSimpleException>(10017, QStringLiteral("reset")));
        target->Post(kNoticeThreadEnded, WorkerHandle{3});
    }).join();
    ProcessEvents();
    EXPECT_EQ(owner.calls, QStringList({"progress:v:1:4096", "progress:v:1:98304",
                                        "status:#10017: reset", "ended:3"}));
}

// The handler works on a copy of the record, so the download thread, which writes
// it for every block, never waits while the main thread updates the list.
TEST_F(MessageWindowTest, ProgressHandlerLeavesTheRecordFree) {
    cMessageWindow window(owner);
    auto target = window.Target();
    SetProgress(QStringLiteral("v"), 1, 4096);
    std::thread([&] { target->Post(kNoticeProgress); }).join();
    ProcessEvents();
    ASSERT_EQ(owner.progressCalls, 1);
    EXPECT_FALSE(owner.recordHeldByHandler);
}

// A sender stops waiting once it is told to (its worker was stopped) or once the
// window goes: the main thread may itself be waiting for that worker to end.
TEST_F(MessageWindowTest, SenderStopsWaitingWhenStoppedOrDetached) {
    cMessageWindow window(owner);
    auto target = window.Target();
    std::atomic<bool> stop{false};
    auto stopped = std::async(std::launch::async, [&] {
        return target->Send(kNoticeProgress, {}, [&] { return stop.load(); });
    });
    stop = true;  // meanwhile the main thread handles nothing
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
    ProcessEvents();  // the notice stayed queued
    EXPECT_EQ(owner.progressCalls, 1);

    auto detached = std::async(std::launch::async, [&] { return target->Send(kNoticeMessage); });
    target->Detach();
    EXPECT_EQ(detached.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(MessageWindowTest, SenderThatGivesUpStopsWaitingAndItsNoticeIsStillHandled) {
    // The main thread is busy (here: not handling events) while the sender is told to
    // give up, as a stopped worker is while the manager waits for it to end.
    cMessageWindow window(owner);
    auto target = window.Target();
    std::atomic<bool> stop{false}, returned{false};
    std::atomic<int> asked{0};
    std::thread sender([&] {
        const ProgressSnapshot p{.vti_id = QStringLiteral("v"), .n = 2, .position = 8192};
        target->Send(kNoticeProgress, p, [&] {
            ++asked;
            return stop.load();
        });
        returned = true;
    });
    // Asked twice: the sender is waiting, its notice not handled.
    ASSERT_TRUE(WaitUntil([&] { return asked.load() >= 2; }, 10000));
    EXPECT_FALSE(returned.load());
    stop = true;
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, 5000));
    sender.join();
    EXPECT_EQ(owner.progressCalls, 0);
    ProcessEvents();
    EXPECT_EQ(owner.calls.last(), QStringLiteral("progress:v:2:8192"));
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
                if (!target->Post(kNoticeMessage,
                                  std::make_unique<cSimpleException>(w, QStringLiteral("x"))))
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
