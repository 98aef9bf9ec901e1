/*
 * Keeps one ItemStruct per film from the download manager and turns the manager's polled state and
 * listener events into row redraws, balloons and further manager calls. LoadItems or
 * AddOrUpdateItem fill the table through CreateItem. The one-second Tick compares the manager's
 * current id with m_lastCurrent to report finished films once, and restarts the current download
 * every few ticks while its last code is not -1. When nothing downloads it starts the earliest
 * waiting purchase, and it averages speed for time estimates and retries films that lacked disk
 * space. OnDownloadState and OnLicenceState update single items between ticks, and everything
 * shown goes through IMainWindowView.
 */
#include "ui/core/CLibraryModel.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "app/base/Log.h"
#include "app/base/Settings.h"
#include "platform/Folders.h"
#include "store/DownloadListKeys.h"
#include "ui/strings/StringTable.h"

namespace {

// Replaces the first '%' and the one character after it with value, so "A %s B" with "x" gives "A
// x B". A format without '%', or ending in it, comes back unchanged.
QString Fill(QString format, const QString& value) {
    const qsizetype at = format.indexOf(QLatin1Char('%'));
    if (at < 0 || at + 1 >= format.size()) return format;
    return format.replace(at, 2, value);
}

// The last part of an address (after its last "/").
QString LastPart(const QString& address) {
    // With no '/', lastIndexOf gives -1, so the whole address is returned.
    return address.mid(address.lastIndexOf(QLatin1Char('/')) + 1);
}

// Free bytes on the volume of a path: the nearest folder of it that exists.
int64_t FreeSpaceOf(const QString& path) {
    // Climbs parent by parent until a path exists. The parent == probe check stops at a path that
    // is its own parent, and an empty path falls back to "/".
    QString probe = path;
    while (!probe.isEmpty() && !QFileInfo::exists(probe)) {
        const QString parent = QFileInfo(probe).path();
        if (parent == probe) break;
        probe = parent;
    }
    return platform::Folders::FreeSpace(probe.isEmpty() ? QStringLiteral("/") : probe);
}

}  // namespace

CLibraryModel::CLibraryModel(ILibraryManager& manager, IMainWindowView& view, QObject* parent)
    : QObject(parent), m_dm(manager), m_view(view) {
    // These defaults stay until SetFreeSpaceQuery or SetClock replace them. The timer is only
    // configured here and runs after StartTimer.
    m_freeSpace = FreeSpaceOf;
    m_clock = [] { return QDateTime::currentSecsSinceEpoch(); };
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &CLibraryModel::Tick);
}

CLibraryModel::~CLibraryModel() = default;

const ItemStruct* CLibraryModel::Find(const QString& vti_id) const {
    const auto it = m_items.find(vti_id);
    return it == m_items.end() ? nullptr : it->second.get();
}

ItemStruct* CLibraryModel::FindMutable(const QString& vti_id) {
    const auto it = m_items.find(vti_id);
    return it == m_items.end() ? nullptr : it->second.get();
}

// Sums the positive sizes of the film's files and shifts by 20, truncating to whole MiB: 700 MiB
// plus 1.5 MiB gives 701.
int32_t CLibraryModel::SizeOf(const QString& vti_id) {
    int64_t bytes = 0;
    const int count = m_dm.GetFileCount(vti_id);
    for (int n = 0; n < count; ++n) {
        const int64_t size = m_dm.GetFileSize(vti_id, n);
        if (size > 0) bytes += size;
    }
    return static_cast<int32_t>(bytes >> 20);
}

std::unique_ptr<ItemStruct> CLibraryModel::CreateItem(const QString& id) {
    auto item = std::make_unique<ItemStruct>();
    item->vti_id = id;
    item->vhi_id = m_dm.GetDownloadValue(id, listkey::Vhi_id);
    item->adult = m_dm.GetDownloadValue(id, listkey::Adult)
                      .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    item->title = m_dm.GetDownloadValue(id, listkey::Title);
    item->progress = m_dm.GetProgress(id);
    item->siteUrl = m_dm.GetDownloadValue(id, listkey::SiteUrl);
    // For the film being downloaded, playability comes from the manager; any other film is active
    // only at exactly 100 percent.
    if (id.compare(m_dm.Current(), Qt::CaseInsensitive) == 0)
        item->active = m_dm.IsPlayableWhileDownloading();
    else
        item->active = item->progress == 100.0f;
    item->purchaseDate = m_dm.GetDownloadValue(id, listkey::Date).toLongLong();
    // Only a strictly later date replaces the latest purchase, so among equal dates the first item
    // created keeps it.
    if (item->purchaseDate > m_latestDate) {
        m_latestDate = item->purchaseDate;
        m_latestVhi = item->vhi_id;
    }
    // Files 0, 1 and 2 become poster, film and subtitle paths: the last part of each address,
    // joined to the download folder.
    const QString folder = m_dm.GetDownloadDir(id) + QLatin1Char('/');
    item->posterPath = folder + LastPart(m_dm.GetFile(id, 0));
    item->filmPath = folder + LastPart(m_dm.GetFile(id, 1));
    item->subtitlePath = folder + LastPart(m_dm.GetFile(id, 2));
    item->size = SizeOf(id);
    item->initialising = 0;
    item->SetLicenceUnknown();
    // With -1 a new item stays out of Tick's automatic start, which needs error 0, until a
    // download-state event sets it.
    item->error = -1;
    return item;
}

void CLibraryModel::LoadItems() {
    m_items.clear();
    m_latestVhi = QStringLiteral("0");
    m_latestDate = 0;
    const QStringList ids = m_dm.ItemIds();
    m_items.reserve(static_cast<size_t>(ids.size()));
    // Every item exists before the second pass calls the manager, so any event reaching the model
    // during those calls finds its item and all the others.
    for (const QString& id : ids) m_items[id] = CreateItem(id);
    const QString current = m_dm.Current();
    for (const QString& id : ids) {
        ItemStruct* item = FindMutable(id);
        if (!item) continue;
        // A film with no progress that is not current is tested and shown as initialising; every
        // other film only has its licence read again.
        if (item->progress <= 0 && id.compare(current, Qt::CaseInsensitive) != 0) {
            item->initialising = 1;
            m_dm.TestDownload(id);
        } else {
            m_dm.RefreshLicense(id, false);
        }
    }
}

void CLibraryModel::AddOrUpdateItem(const QString& id) {
    ItemStruct* item = FindMutable(id);
    if (!item) {
        auto created = CreateItem(id);
        // The reference stays valid after the move because the unique_ptr keeps the same object.
        const ItemStruct& added = *created;
        m_items[id] = std::move(created);
        m_view.AddRow(id);
        Redraw(added);
        return;
    }
    // An existing item gets only progress, licence and active state again; title, paths and size
    // stay as first read.
    item->progress = m_dm.GetProgress(id);
    item->SetLicenceUnknown();
    m_dm.RefreshLicense(id, false);
    if (id.compare(m_dm.Current(), Qt::CaseInsensitive) == 0)
        item->active = m_dm.IsPlayableWhileDownloading();
    else
        item->active = item->progress == 100.0f;
    Redraw(*item);
}

void CLibraryModel::SetInitialising(const QString& id) {
    if (ItemStruct* item = FindMutable(id)) {
        item->initialising = 1;
        Redraw(*item);
    }
}

void CLibraryModel::Redraw(const ItemStruct& item) {
    m_view.RedrawRow(item.vti_id);
    emit ItemChanged(item.vti_id);
}

void CLibraryModel::StartTimer() {
    m_timer.start();
}

void CLibraryModel::StopTimer() {
    m_timer.stop();
}

void CLibraryModel::ReportEnd(ItemStruct& item) {
    // One report and one balloon per finished purchase, even when the film
    // becomes current again later (a re-add, a repeated start).
    const QString key = item.vti_id + QLatin1Char('\n') + item.vhi_id;
    // The key pairs vti_id with vhi_id, so the same film under a new purchase is reported again.
    if (m_reported.contains(key)) return;
    m_reported.insert(key);
    // The service report needs a non-empty vhi_id and a reporter; the balloon is shown in any
    // case, with a generic text instead of the title for adult films.
    if (!item.vhi_id.isEmpty() && m_report) m_report(item.vhi_id);
    m_view.ShowBalloon(UiString(102), item.adult ? UiString(200) : Fill(UiString(115), item.title));
}

// Films that were current only between two ticks completed unseen: they get their
// progress and their one report too.
void CLibraryModel::ReportUnseenCompletions(const QString& current) {
    for (auto& [id, itemPtr] : m_items) {
        ItemStruct& item = *itemPtr;
        if (item.progress >= 100.0f || id.compare(current, Qt::CaseInsensitive) == 0) continue;
        if (m_dm.GetProgress(item.vti_id) < 100.0f) continue;
        item.progress = 100.0f;
        item.active = 0;
        ReportEnd(item);
        Redraw(item);
    }
}

// Repeats Tick's end check without moving m_lastCurrent; the next tick sees the same change, and
// m_reported stops it from reporting twice.
void CLibraryModel::ReportPendingEnds() {
    const QString current = m_dm.Current();
    if (current.compare(m_lastCurrent, Qt::CaseInsensitive) != 0) {
        ItemStruct* old = m_lastCurrent.isEmpty() ? nullptr : FindMutable(m_lastCurrent);
        if (old && m_dm.GetProgress(old->vti_id) == 100.0f) ReportEnd(*old);
    }
    ReportUnseenCompletions(current);
}

void CLibraryModel::Tick() {
    // Connection state.
    const bool connected = m_dm.IsInternetConnected();
    // The view hears only of changes; m_connected also gates the status balloon and the quit
    // question.
    if (connected != m_connected) {
        m_connected = connected;
        m_view.SetConnected(connected);
    }

    // Current download.
    const QString current = m_dm.Current();
    if (current.compare(m_lastCurrent, Qt::CaseInsensitive) != 0) {
        // The film that stopped being current keeps its final progress: unfinished, it becomes
        // inactive; finished, it gets its one report.
        if (ItemStruct* old = m_lastCurrent.isEmpty() ? nullptr : FindMutable(m_lastCurrent)) {
            old->progress = m_dm.GetProgress(old->vti_id);
            if (old->progress != 100.0f)
                old->active = 0;
            else
                ReportEnd(*old);
            Redraw(*old);
        }
        m_lastCurrent = current;
        // A new current film resets the countdown and the speed statistics, so the old film's
        // speed does not feed new estimates.
        m_countdown = kRestartTicks;
        m_average = m_previous = m_samples = 0;
    } else if (FindMutable(current) && m_dm.LastCode() != -1) {
        if (m_countdown < 1) {
            m_dm.StartDownload(current, true);
            m_countdown = kRestartTicks;
        } else {
            --m_countdown;
        }
    }

    ReportUnseenCompletions(current);

    // Nothing downloads while films whose test ended well wait: the earliest
    // purchase starts (a test that ends while another film waits only reads its
    // licence, so nothing else would start them).
    if (current.isEmpty()) {
        const ItemStruct* first = nullptr;
        for (const auto& entry : m_items) {
            const ItemStruct& other = *entry.second;
            // Only unfinished films with a known size, no test under way and error 0 are
            // candidates.
            if (other.progress >= 100.0f || other.size <= 0 || other.initialising ||
                other.error != 0)
                continue;
            // The earliest purchase wins, with ties going to the smaller vti_id, so the choice
            // does not depend on the table's hash order; at most one start per tick.
            if (!first || other.purchaseDate < first->purchaseDate ||
                (other.purchaseDate == first->purchaseDate && other.vti_id < first->vti_id))
                first = &other;
        }
        if (first) m_dm.StartDownload(first->vti_id, true);
    }

    // The current item follows the manager.
    ItemStruct* cur = current.isEmpty() ? nullptr : FindMutable(current);
    if (cur) {
        const float progress = m_dm.GetProgress(current);
        const int32_t active = m_dm.IsPlayableWhileDownloading();
        const int64_t remaining = m_dm.TimeLeft();
        bool changed =
            progress != cur->progress || active != cur->active || remaining != cur->remaining;
        cur->progress = progress;
        cur->active = active;
        cur->remaining = remaining;
        const int state = m_dm.LastCode();
        // The error only moves to a state below 1 and never away from 0 here. For example, error
        // -1 with last code 0 becomes 0, and size and totals are read again.
        if (state < 1 && cur->error != 0 && cur->error != state) {
            cur->size = SizeOf(current);
            m_view.UpdateTotals();
            cur->error = state;
            changed = true;
        }
        if (changed) Redraw(*cur);
    }

    // Speed average; the estimate is usable while the average does not fall.
    const int speed = m_dm.Speed();
    if (speed > 0) {
        // Samples stop counting at 100, after which each new speed weighs 1/100. An average of 200
        // over 3 samples plus speed 100 gives (600 + 100) / 4 = 175.
        m_samples = std::min(m_samples + 1, 100);
        m_previous = m_average;
        m_average = (m_average * (m_samples - 1) + speed) / m_samples;
    }
    // Integer division makes the ratio 0 whenever the average fell, so 175 after 200 is unusable
    // while 210 after 200 gives 100 > 30.
    const bool usable = m_previous >= 1 && (m_average / m_previous) * 100 > 30;

    // Disk-space recovery and remaining times of the waiting films.
    std::unordered_map<QString, int64_t> freeByRoot;
    for (auto& [id, itemPtr] : m_items) {
        ItemStruct& item = *itemPtr;
        if (item.progress <= 0 && item.error == kErrNoDiskSpace)
            RecoverDiskSpace(item, current, freeByRoot);
        // The current film's time comes from the manager, so only the other unfinished films are
        // estimated; with speed below 1 they get -1.
        if (usable && item.progress < 100.0f && &item != cur) {
            // The remaining share of the size in MiB, times 1024, over the average: 25 percent of
            // 800 at an average of 512 gives 0.75 * 800 * 1024 / 512 = 1200.
            const int64_t remaining = speed < 1
                                          ? -1
                                          : static_cast<int64_t>((100.0 - item.progress) / 100.0 *
                                                                 item.size * 1024.0 / m_average);
            if (remaining != item.remaining) {
                item.remaining = remaining;
                Redraw(item);
            }
        }
    }

    // Status balloon while the pointer rests on the icon.
    ShowStatusBalloon(current, speed);
}

void CLibraryModel::RecoverDiskSpace(ItemStruct& item, const QString& current,
                                     std::unordered_map<QString, int64_t>& freeByRoot) {
    const QString local = m_dm.GetLocalPath(item.vti_id);
    const QString root = platform::Folders::RootOf(local);
    auto found = freeByRoot.find(root);
    if (found == freeByRoot.end()) {
        const int64_t bytes = m_freeSpace ? m_freeSpace(local) : -1;
        found = freeByRoot.emplace(root, bytes < 0 ? -1 : bytes >> 20).first;
    }
    int64_t& freeMiB = found->second;
    // Needs more than a tenth of the size beyond the size itself: for 1000 MiB, 1101 free passes
    // (101 > 100) but 1100 does not. A volume with unknown free space is never retried.
    if (freeMiB < 0 || freeMiB - item.size <= item.size / 10) return;
    item.error = 0;
    // The budget shrinks so a second waiting film on the same volume counts the space the first
    // will take.
    freeMiB -= item.size;
    // Only a non-current film is marked initialising, which keeps it from being auto-started until
    // its test reports.
    if (item.vti_id.compare(current, Qt::CaseInsensitive) != 0) item.initialising = 1;
    Log("Enough disk space again, testing vti_id : %s", qUtf8Printable(item.vti_id));
    m_dm.TestDownload(item.vti_id);
    Redraw(item);
}

QString CLibraryModel::FormatRemaining(int64_t seconds) {
    // Negative spans show as zero. Minutes appear when hours or minutes are non-zero, seconds
    // always: 3725 gives 01, 02 and 05, while 45 gives only the seconds part.
    if (seconds < 0) seconds = 0;
    const int64_t hours = seconds / 3600;
    const int64_t minutes = seconds / 60 % 60;
    QString format;
    if (hours > 0) format += QStringLiteral(" %H ") + UiString(107);
    if (hours > 0 || minutes > 0) format += QStringLiteral(" %M ") + UiString(108);
    format += QStringLiteral(" %S ") + UiString(109);
    auto two = [](int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    format.replace(QLatin1String("%H"), two(hours % 24));
    format.replace(QLatin1String("%M"), two(minutes));
    format.replace(QLatin1String("%S"), two(seconds % 60));
    return format;
}

QString CLibraryModel::CutBalloonText(const QString& text) {
    if (text.size() <= kBalloonTextMax) return text;
    // 250 characters plus "\n..." stay within the 255 limit. The cut goes back to the last newline
    // inside them, when there is one.
    QString cut = text.left(250);
    const qsizetype newline = cut.lastIndexOf(QLatin1Char('\n'));
    if (newline >= 0) cut.truncate(newline);
    return cut + QStringLiteral("\n...");
}

void CLibraryModel::ShowStatusBalloon(const QString& current, int speed) {
    // The counter is -1 when idle and 1 after a tray move. A pointer away from the recorded
    // position drops it to 0, and anything below 1 returns to idle, so the balloon repeats each
    // tick only while the pointer stays put.
    if (m_balloonCounter >= 0 && m_view.CursorPosition() != m_balloonCursor) m_balloonCounter = 0;
    if (m_balloonCounter < 1) {
        m_balloonCounter = -1;
        return;
    }
    QString title, text;
    if (!m_connected) {
        title = UiString(111);
        text = QStringLiteral(" ");
    } else if (const ItemStruct* cur = current.isEmpty() ? nullptr : Find(current)) {
        title = Fill(UiString(104), QString::number(speed));
        if (!cur->adult) text = Fill(UiString(106), cur->title);
        if (speed > 0) text += UiString(105) + FormatRemaining(cur->remaining);
    }
    // Connected with no current film leaves the title empty, so nothing is shown.
    if (title.isEmpty()) return;
    m_view.ShowBalloon(title.left(kBalloonTitleMax), CutBalloonText(text));
}

void CLibraryModel::OnTrayMouseMove(const QPoint& position) {
    m_balloonCursor = position;
    if (m_balloonCounter <= 0) m_balloonCounter = 1;
}

void CLibraryModel::OnDownloadState(const QString& id, int event) {
    ItemStruct* item = FindMutable(id);
    if (!item) return;
    // The event becomes the item's error; 0 is the only value that lets Tick start the film.
    item->error = event;
    item->size = SizeOf(id);
    item->initialising = 0;
    item->SetLicenceUnknown();
    if (event != 0) {
        Log("Error found : vti_id:%s error:%d", qUtf8Printable(id), event);
    } else {
        item->progress = m_dm.GetProgress(id);
        // With a download under way, a film that tested well only reads its licence and waits for
        // a start after the current download.
        if (!m_dm.Current().isEmpty()) {
            m_dm.RefreshLicense(id, false);
        } else {
            // Every other unfinished film with a known size counts as waiting, whatever its error
            // or test state.
            const bool otherWaiting =
                std::any_of(m_items.begin(), m_items.end(), [&](const auto& entry) {
                    const ItemStruct& other = *entry.second;
                    return &other != item && other.progress < 100.0f && other.size > 0;
                });
            // The film starts at once when nothing else waits or it was the last current film;
            // otherwise Tick chooses by purchase date.
            if (!otherWaiting || id.compare(m_lastCurrent, Qt::CaseInsensitive) == 0)
                m_dm.StartDownload(id, true);
            else
                m_dm.RefreshLicense(id, false);
        }
    }
    m_view.UpdateTotals();
    Redraw(*item);
}

void CLibraryModel::OnLicenceState(const QString& id, const LicenceStateRecord& state) {
    ItemStruct* item = FindMutable(id);
    if (!item) return;
    item->licence = state;
    item->licenceReadAt = m_clock();
    Redraw(*item);
}

void CLibraryModel::ShowMainWindow(bool adult, bool keepPlayer) {
    m_visible = true;
    m_view.ShowWindow(adult, keepPlayer);
}

void CLibraryModel::HideMainWindow() {
    m_view.PausePlayer();
    m_visible = false;
    m_view.HideWindow();
    // The first hide while the setting is not "no" shows one balloon and stores "no", so later
    // hides skip it.
    if (Settings::Get(QStringLiteral("FirstUse")) != QLatin1String("no")) {
        Settings::Set(QStringLiteral("FirstUse"), QStringLiteral("no"));
        m_view.ShowBalloon(UiString(102), UiString(103));
    }
}

bool CLibraryModel::QuitApplication() {
    // An open dialog refuses outright; the question is asked only while connected with a film
    // downloading.
    if (m_view.IsDialogOpen()) return false;
    if (m_connected && !m_dm.Current().isEmpty() && !m_view.Confirm(UiString(142), UiString(143)))
        return false;
    m_visible = false;
    m_view.HideWindow();
    StopTimer();
    m_view.ClosePages();
    // Quitting here passes an idle time-out of 100 ms, where a second start's quit request passes
    // 1000.
    if (m_shutdown) m_shutdown(100);
    return true;
}

void CLibraryModel::OnShowRequest() {
    Log("Show request received");
    ShowMainWindow(false, true);
}

void CLibraryModel::OnQuitRequest() {
    // Unlike QuitApplication, this path asks nothing, ignores open dialogs and does not close
    // pages.
    m_visible = false;
    m_view.HideWindow();
    StopTimer();
    if (m_shutdown) m_shutdown(1000);
}
