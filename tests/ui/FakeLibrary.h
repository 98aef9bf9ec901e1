/*
 * FakeManager keeps films in a map keyed by id, plus an order list that ItemIds returns in the
 * order AddFilm was called. Tests script it by setting its public fields between ticks. Each
 * start, test or licence request is appended to calls as a prefixed id, and Count tallies exact
 * matches. RecordingView appends every window call to a list and answers IsDialogOpen and Confirm
 * from its fields.
 */
#pragma once
// A download manager and a main window for the library model's tests and
// benchmarks: the manager answers from plain tables and records what it is asked
// to do; the view records what it would show.
#include <QMap>
#include <QStringList>
#include <map>

#include "store/DownloadListKeys.h"
#include "ui/core/ILibraryManager.h"
#include "ui/core/IMainWindowView.h"

// The number of entries in sizes is the film's file count.
struct FakeFilm {
    std::map<QString, QString> values;  // list keys
    QStringList files;                  // addresses of files 0, 1, 2
    std::vector<int64_t> sizes;         // "Size%d" (-1 none)
    float progress = 0;
};

class FakeManager : public ILibraryManager {
public:
    bool IsInitialized() const override { return true; }
    bool IsInternetConnected() override { return connected; }
    QString Current() const override { return current; }
    int LastCode() const override { return lastCode; }
    int Speed() const override { return speed; }
    int TimeLeft() const override { return timeLeft; }
    bool IsPlayableWhileDownloading() override { return playable; }

    QStringList ItemIds() override { return order; }
    // An unknown id or key yields an empty string, and this lookup never adds to films.
    QString GetDownloadValue(const QString& id, const QString& key) override {
        const auto f = films.find(id);
        if (f == films.end()) return {};
        const auto v = f->second.values.find(key);
        return v == f->second.values.end() ? QString() : v->second;
    }
    // operator[] inserts an empty FakeFilm for an unknown id here and in the other per-file
    // getters and GetProgress, though not into order. value returns an empty string for an
    // out-of-range n.
    QString GetFile(const QString& id, int n) override { return films[id].files.value(n); }
    int GetFileCount(const QString& id) override {
        return static_cast<int>(films[id].sizes.size());
    }
    int64_t GetFileSize(const QString& id, int n) override {
        const auto& s = films[id].sizes;
        // An index past the table gives -1, the same as a file with no size.
        return n < static_cast<int>(s.size()) ? s[static_cast<size_t>(n)] : -1;
    }
    QString GetLocalPath(const QString& id) override {
        return GetDownloadValue(id, listkey::LocalPath);
    }
    QString GetDownloadDir(const QString& id) override {
        // For folder "/films" and title "Done", this gives "/films/Done".
        return GetLocalPath(id) + QLatin1Char('/') + GetDownloadValue(id, listkey::Title);
    }
    float GetProgress(const QString& id) override {
        // Only the current download reports liveProgress, and the id match is case-sensitive. An
        // empty current never matches.
        if (!current.isEmpty() && id == current) return liveProgress;
        return films[id].progress;
    }

    // All three requests are only recorded and always return 0.
    int StartDownload(const QString& id, bool) override {
        calls << QStringLiteral("start:") + id;
        return 0;
    }
    int TestDownload(const QString& id) override {
        calls << QStringLiteral("test:") + id;
        return 0;
    }
    int RefreshLicense(const QString& id, bool) override {
        calls << QStringLiteral("licence:") + id;
        return 0;
    }

    // A film of `mib` MiB in three files, under folder, bought at date.
    void AddFilm(const QString& id, const QString& title, int64_t mib, float progress,
                 int64_t date = 1, const QString& folder = QStringLiteral("/films"),
                 const QString& vhi = QStringLiteral("V"), bool adult = false) {
        FakeFilm& f = films[id];
        f.values = {{listkey::Title, title},
                    {listkey::Date, QString::number(date)},
                    {listkey::LocalPath, folder},
                    {listkey::Vhi_id, vhi},
                    {listkey::Adult, adult ? QStringLiteral("TRUE") : QStringLiteral("false")}};
        f.files = {QStringLiteral("http://h/p/poster.jpg"), QStringLiteral("http://h/p/film.wmv"),
                   QStringLiteral("http://h/p/film_SMI.smi")};
        // For mib 10 this is a 1 MiB poster plus a 9 MiB film, totalling 10 MiB, with the third
        // file unsized.
        f.sizes = {1 << 20, (mib - 1) << 20, -1};
        f.progress = progress;
        // Adding an existing id replaces its film but appends the id to order again.
        order << id;
    }
    int Count(const QString& call) const { return static_cast<int>(calls.count(call)); }

    std::map<QString, FakeFilm> films;
    QStringList order;
    QStringList calls;
    QString current;
    bool connected = true;
    // The model treats -1 as no error state.
    int lastCode = -1;
    int speed = 0;
    int timeLeft = 999999;
    float liveProgress = 0;
    bool playable = false;
};

class RecordingView : public IMainWindowView {
public:
    // Records which window would open; the second flag is ignored.
    void ShowWindow(bool adult, bool) override {
        shown << (adult ? QStringLiteral("adult") : QStringLiteral("videos"));
    }
    void HideWindow() override { ++hides; }
    void PausePlayer() override {}
    void ClosePages() override { ++closes; }
    void ShowBalloon(const QString& title, const QString& text) override {
        balloons << QStringList{title, text};
    }
    void RedrawRow(const QString& id) override { redraws << id; }
    void AddRow(const QString& id) override { added << id; }
    void UpdateTotals() override {}
    void SetConnected(bool c) override { connections << c; }
    bool IsDialogOpen() const override { return dialogOpen; }
    // Records the caption and returns answer, which is true unless a test clears it.
    bool Confirm(const QString& caption, const QString&) override {
        questions << caption;
        return answer;
    }
    QPoint CursorPosition() const override { return cursor; }

    QList<QStringList> balloons;
    QStringList shown, redraws, added, questions;
    QList<bool> connections;
    int hides = 0;
    int closes = 0;
    bool dialogOpen = false;
    bool answer = true;
    // OnTrayMouseMove is passed this point, so moving it away stops the balloon.
    QPoint cursor{10, 10};
};
