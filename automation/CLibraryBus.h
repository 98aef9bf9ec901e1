#pragma once
// The library as the program sees it, read-only on the bus: object /Library,
// interface KOVAL.Library, Items() as a JSON array (one object per film) and the
// signal ItemChanged(vti_id, json) whenever a film's row would be drawn again.
#include <QDBusConnection>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <functional>

class CLibraryModel;
struct ItemStruct;

class CLibraryBus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "KOVAL.Library")
public:
    static constexpr const char* kPath = "/Library";

    // The language tags of a film file's audio streams / of a subtitle file.
    using LanguageReader = std::function<QStringList(const QString& path)>;

    explicit CLibraryBus(CLibraryModel& model, QObject* parent = nullptr);
    void SetLanguageReaders(LanguageReader movie, LanguageReader sami);
    bool Export(QDBusConnection bus = QDBusConnection::sessionBus());

    QJsonObject ItemObject(const ItemStruct& item);

public slots:
    // Every film, newest purchase first.
    QString Items();

signals:
    void ItemChanged(const QString& vti_id, const QString& json);

private slots:
    void OnItemChanged(const QString& vti_id);

private:
    struct Languages {
        QStringList audio, subtitles;
    };
    const Languages* LanguagesOf(const ItemStruct& item);

    CLibraryModel& m_model;
    LanguageReader m_movieLanguages;
    LanguageReader m_samiLanguages;
    // Read once per film, after it is complete.
    QHash<QString, Languages> m_languages;
};
