/*
 * Publishes the library model on D-Bus as compact JSON. Items() returns every item, newest
 * purchase first, and each ItemChanged from the model is sent on as a signal that carries that
 * item's JSON. Audio and subtitle languages come from the readers supplied by the caller and are
 * cached per vti_id. An item is read only once its film is complete and present on disk; after
 * that the cached lists are kept until SetLanguageReaders clears the cache.
 */
#include "automation/CLibraryBus.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

#include "ui/core/CLibraryModel.h"

namespace {

QJsonObject RightsObject(const LicenceRights& r) {
    // The rights fields are nested as their own object in each item's JSON.
    return {{QStringLiteral("state"), r.state},
            {QStringLiteral("count"), r.count},
            {QStringLiteral("seconds_left"), static_cast<double>(r.secondsLeft)}};
}

QString Compact(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

}  // namespace

CLibraryBus::CLibraryBus(CLibraryModel& model, QObject* parent) : QObject(parent), m_model(model) {
    connect(&m_model, &CLibraryModel::ItemChanged, this, &CLibraryBus::OnItemChanged);
}

void CLibraryBus::SetLanguageReaders(LanguageReader movie, LanguageReader sami) {
    m_movieLanguages = std::move(movie);
    m_samiLanguages = std::move(sami);
    // Clearing makes the next request read the languages again with the new readers.
    m_languages.clear();
}

bool CLibraryBus::Export(QDBusConnection bus) {
    return bus.registerObject(
        QLatin1String(kPath), this,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
}

const CLibraryBus::Languages* CLibraryBus::LanguagesOf(const ItemStruct& item) {
    if (const auto found = m_languages.constFind(item.vti_id); found != m_languages.constEnd())
        return &*found;
    // Nothing is cached for an incomplete or missing film, so later calls try again until the film
    // is complete.
    if (item.progress < 100.0f || !QFileInfo::exists(item.filmPath)) return nullptr;
    Languages languages;
    if (m_movieLanguages) languages.audio = m_movieLanguages(item.filmPath);
    if (m_samiLanguages && QFileInfo::exists(item.subtitlePath))
        languages.subtitles = m_samiLanguages(item.subtitlePath);
    // Cached even when no reader is set (empty lists), so readers set later take effect only
    // through SetLanguageReaders.
    return &*m_languages.insert(item.vti_id, languages);
}

QJsonObject CLibraryBus::ItemObject(const ItemStruct& item) {
    QJsonArray audio, subtitles;
    if (const Languages* languages = LanguagesOf(item)) {
        audio = QJsonArray::fromStringList(languages->audio);
        subtitles = QJsonArray::fromStringList(languages->subtitles);
    }
    return {
        {QStringLiteral("vti_id"), item.vti_id},
        {QStringLiteral("vhi_id"), item.vhi_id},
        {QStringLiteral("title"), item.title},
        {QStringLiteral("adult"), item.adult != 0},
        {QStringLiteral("progress"), static_cast<double>(item.progress)},
        {QStringLiteral("error"), item.error},
        {QStringLiteral("initialising"), item.initialising != 0},
        {QStringLiteral("active"), item.active},
        {QStringLiteral("size_mib"), item.size},
        {QStringLiteral("purchase_date"), static_cast<double>(item.purchaseDate)},
        {QStringLiteral("remaining"), static_cast<double>(item.remaining)},
        {QStringLiteral("play"), RightsObject(item.Play())},
        {QStringLiteral("transfer"), RightsObject(item.Transfer())},
        {QStringLiteral("audio_languages"), audio},
        {QStringLiteral("subtitle_languages"), subtitles},
        {QStringLiteral("folder"), QFileInfo(item.filmPath).path()},
        {QStringLiteral("files"), QJsonObject{{QStringLiteral("poster"), item.posterPath},
                                              {QStringLiteral("film"), item.filmPath},
                                              {QStringLiteral("subtitles"), item.subtitlePath}}},
    };
}

QString CLibraryBus::Items() {
    std::vector<const ItemStruct*> items;
    // Sorted by pointer so the model's items are not copied.
    items.reserve(m_model.Items().size());
    for (const auto& entry : m_model.Items()) items.push_back(entry.second.get());
    std::sort(items.begin(), items.end(), [](const ItemStruct* a, const ItemStruct* b) {
        // Newest purchase date first; equal dates fall back to vti_id ascending. For example,
        // dates 5, 9 ("b") and 9 ("a") give 9 "a", then 9 "b", then 5.
        return a->purchaseDate != b->purchaseDate ? a->purchaseDate > b->purchaseDate
                                                  : a->vti_id < b->vti_id;
    });
    QJsonArray array;
    for (const ItemStruct* item : items) array.append(ItemObject(*item));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void CLibraryBus::OnItemChanged(const QString& vti_id) {
    // An id that the model no longer finds produces no signal.
    if (const ItemStruct* item = m_model.Find(vti_id))
        emit ItemChanged(vti_id, Compact(ItemObject(*item)));
}
