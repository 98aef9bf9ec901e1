#pragma once
// The main window's library without widgets: the item table (one ItemStruct per
// film, keyed by vti_id), its loading and updating, the download manager's
// download- and licence-state events, the one-second tick that follows the
// manager (connection, end-of-download report, repeated start, progress, speed
// estimate, disk-space recovery, status balloon) and the hide and quit rules.
// What a window would show goes through IMainWindowView.
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <unordered_map>

#include "store/CDM.h"
#include "ui/core/ILibraryManager.h"
#include "ui/core/IMainWindowView.h"
#include "ui/core/ItemStruct.h"

class CLibraryModel : public QObject, public IDownloadListener {
    Q_OBJECT
public:
    using ItemTable = std::unordered_map<QString, std::unique_ptr<ItemStruct>>;

    // Tick period and the number of ticks between repeated starts.
    static constexpr int kTickMs = 1000;
    static constexpr int kRestartTicks = 5;
    // Balloon limits of the notification area.
    static constexpr int kBalloonTitleMax = 63;
    static constexpr int kBalloonTextMax = 255;

    CLibraryModel(ILibraryManager& manager, IMainWindowView& view, QObject* parent = nullptr);
    ~CLibraryModel() override;

    // Sends the download-end report of a purchase (vhi_id) to the service.
    void SetReporter(std::function<void(const QString& vhi_id)> report) {
        m_report = std::move(report);
    }
    // Free bytes on the volume of a path, -1 when unknown.
    void SetFreeSpaceQuery(std::function<int64_t(const QString& path)> query) {
        m_freeSpace = std::move(query);
    }
    // Seconds since 1970 (when a licence state was stored).
    void SetClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }
    // Ends the program: sets the lifetime monitor's idle time-out and signals it.
    void SetShutdown(std::function<void(int idleMs)> shutdown) { m_shutdown = std::move(shutdown); }

    // Builds the item table from the download list and starts what each film needs.
    void LoadItems();
    // A page added or re-added a film: create its item, or read it again.
    void AddOrUpdateItem(const QString& vti_id);
    // Marks a film as being (re)started with no progress yet.
    void SetInitialising(const QString& vti_id);

    // The one-second timer.
    void StartTimer();
    void StopTimer();
    bool TimerActive() const { return m_timer.isActive(); }
    void Tick();
    // Sends the reports the next tick would send for films finished since the last
    // one: the program calls it as it quits, so a film finished in its last second
    // is reported too.
    void ReportPendingEnds();

    void ShowMainWindow(bool adult, bool keepPlayer);
    void HideMainWindow();
    // False when refused (a dialog is open) or when the user said No.
    bool QuitApplication();
    // Requests of a second start of the program.
    void OnShowRequest();
    void OnQuitRequest();
    // The mouse moved over the notification-area icon.
    void OnTrayMouseMove(const QPoint& position);

    // The download manager's listener.
    void OnDownloadState(const QString& vti_id, int event) override;
    void OnLicenceState(const QString& vti_id, const LicenceStateRecord& state) override;

    const ItemTable& Items() const { return m_items; }
    const ItemStruct* Find(const QString& vti_id) const;
    bool IsVisible() const { return m_visible; }
    bool IsConnected() const { return m_connected; }
    const QString& LastCurrent() const { return m_lastCurrent; }
    const QString& LatestVhi() const { return m_latestVhi; }
    // The status balloon's text after its cut (for tests of the composition).
    static QString CutBalloonText(const QString& text);
    // " %H h %M m %S s" filled with a time span, as the status balloon writes it.
    static QString FormatRemaining(int64_t seconds);

signals:
    // A film's row would be drawn again (or was added).
    void ItemChanged(const QString& vti_id);

private:
    ItemStruct* FindMutable(const QString& vti_id);
    std::unique_ptr<ItemStruct> CreateItem(const QString& vti_id);
    int32_t SizeOf(const QString& vti_id);
    void Redraw(const ItemStruct& item);
    void ReportEnd(ItemStruct& item);
    void ReportUnseenCompletions(const QString& current);
    void RecoverDiskSpace(ItemStruct& item, const QString& current,
                          std::unordered_map<QString, int64_t>& freeByRoot);
    void ShowStatusBalloon(const QString& current, int speed);

    ILibraryManager& m_dm;
    IMainWindowView& m_view;
    ItemTable m_items;
    QString m_lastCurrent;
    QString m_latestVhi = QStringLiteral("0");
    int64_t m_latestDate = 0;
    bool m_connected = false;
    bool m_visible = false;
    int m_average = 0;
    int m_previous = 0;
    int m_samples = 0;
    int m_countdown = 0;
    QPoint m_balloonCursor;
    int m_balloonCounter = -1;
    // Films whose end was reported in this session, with their purchase.
    QSet<QString> m_reported;
    QTimer m_timer;

    std::function<void(const QString&)> m_report;
    std::function<int64_t(const QString&)> m_freeSpace;
    std::function<int64_t()> m_clock;
    std::function<void(int)> m_shutdown;
};
