/*
 * Turns every worker notice delivered to a notification window into a Notice appended to the
 * public notices vector, so reader tests can inspect codes and payloads in arrival order. The
 * constructor creates the window with this recorder as its handler, and Target() hands the
 * window's target to the code under test. WaitEnded pumps events until enough thread-ended notices
 * are stored. Ended, Codes and Find then scan the vector. Progress and size callbacks are dropped
 * and leave no entry.
 */
#pragma once
// A notice receiver for reader tests: a real notification window on the main
// thread whose handler records every notice in arrival order.
#include <QString>
#include <map>
#include <memory>
#include <vector>

#include "app/base/cMessageWindow.h"
#include "tests/support/Wait.h"

class NoticeRecorder : public IWorkerNotifyHandler {
public:
    // Only the fields that the notice's handler sets are filled; the rest keep these defaults, so
    // code -1 never comes from a handler.
    struct Notice {
        int code = -1;
        QString vti_id;
        QString text;  // notice 1: "#code: message"
        LicenceStateRecord state;
        std::map<QString, QString> values;
        WorkerHandle handle = 0;
    };

    // Every handler starts from this, then adds the one payload its callback carries.
    static Notice Of(int code, const QString& id = QString()) {
        Notice n;
        n.code = code;
        n.vti_id = id;
        return n;
    }

    NoticeRecorder() : m_window(std::make_unique<cMessageWindow>(*this)) {}
    std::shared_ptr<NotifyTarget> Target() const { return m_window->Target(); }

    // Handles events until `count` thread-ended notices have arrived. Readers run at
    // idle priority: on a busy machine they wait for every other thread.
    bool WaitEnded(size_t count, int timeoutMs = 120000) {
        return PumpUntil([&] { return Ended() >= count; }, timeoutMs);
    }
    size_t Ended() const {
        size_t n = 0;
        // The comparison adds 1 or 0 per entry, so a test that expects one end per worker counts
        // them all.
        for (const Notice& x : notices) n += x.code == kNoticeThreadEnded;
        return n;
    }
    std::vector<int> Codes() const {
        std::vector<int> c;
        for (const Notice& x : notices) c.push_back(x.code);
        return c;
    }
    // Returns the first match only; the pointer is into the vector and becomes invalid once a
    // later notice makes it grow.
    const Notice* Find(int code) const {
        for (const Notice& x : notices)
            if (x.code == code) return &x;
        return nullptr;
    }

    void OnDownloadCompleted() override { notices.push_back(Of(kNoticeCompleted)); }
    void OnThreadMessage(ExceptionPtr error) override {
        Notice n = Of(kNoticeMessage);
        // A null error still records the notice, with empty text.
        if (error) n.text = error->LogText();
        notices.push_back(n);
    }
    void OnProgress(const ProgressSnapshot&) override {}
    void OnDrmInfo() override { notices.push_back(Of(kNoticeHeaderLoaded)); }
    void OnThreadStatus(ExceptionPtr) override { notices.push_back(Of(kNoticeStatus)); }
    void OnEvent(const QString& id, int) override { notices.push_back(Of(kNoticeEvent, id)); }
    void OnLicenceState(const QString& id, const LicenceStateRecord& state) override {
        Notice n = Of(kNoticeLicence, id);
        n.state = state;
        notices.push_back(n);
    }
    void SetDownloadValues(const QString& id, const std::map<QString, QString>& values) override {
        Notice n = Of(kNoticeValues, id);
        n.values = values;
        notices.push_back(n);
    }
    void OnSetSize(const QString&, int, int64_t) override {}
    void OnThreadEnded(WorkerHandle handle) override {
        Notice n = Of(kNoticeThreadEnded);
        n.handle = handle;
        notices.push_back(n);
    }

    std::vector<Notice> notices;

private:
    std::unique_ptr<cMessageWindow> m_window;
};
