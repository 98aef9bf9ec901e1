/*
 * Serves interface strings from JSON resources, one per language, read once on first use into a
 * static map from primary language to identifier to text. LoadString reduces a language identifier
 * to its primary language before looking it up. UiString picks that language from the current
 * language index through kLanguageTable. ErrorMessage first maps an error code to a message
 * identifier, then fetches that identifier's text.
 */
#include "ui/strings/StringTable.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/base/Language.h"

namespace {

struct Tables {
    // primary language -> identifier -> text
    QHash<int, QHash<int, QString>> byLanguage;
};

// Silently skips a resource that won't open or lacks a non-negative "language" number. It also
// skips keys that aren't integers from 0 to 0xFFFF and values that aren't strings. Two files with
// the same language merge into one table, and the later file wins on any shared identifier.
void LoadTable(Tables& t, const QString& resource) {
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    const int language = root.value(QStringLiteral("language")).toInt(-1);
    if (language < 0) return;
    QHash<int, QString>& table = t.byLanguage[language];
    const QJsonObject strings = root.value(QStringLiteral("strings")).toObject();
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        bool ok = false;
        const int id = it.key().toInt(&ok);
        if (ok && id >= 0 && id <= 0xFFFF && it.value().isString())
            table.insert(id, it.value().toString());
    }
}

const Tables& TheTables() {
    // A function-local static, so the three resources are parsed only once, on the first lookup,
    // and C++ makes that first initialisation thread-safe.
    static const Tables tables = [] {
        Tables t;
        for (const char* name : {"fr", "es", "nl"})
            LoadTable(t, QStringLiteral(":/strings/%1.json").arg(QLatin1String(name)));
        return t;
    }();
    return tables;
}

}  // namespace

std::optional<QString> LoadString(int id, int language) {
    const Tables& t = TheTables();
    // Keeps the low 10 bits: 1036 becomes 12, 1034 becomes 10 and 1043 becomes 19.
    const auto lang = t.byLanguage.constFind(language & 0x3FF);
    if (lang == t.byLanguage.constEnd()) return std::nullopt;
    const auto text = lang->constFind(id);
    if (text == lang->constEnd()) return std::nullopt;
    return *text;
}

int UiLanguage() {
    const int index = LanguageIndex();
    // An index outside the table falls back to its first entry instead of failing.
    if (index < 0 || index >= static_cast<int>(std::size(kLanguageTable))) return kLanguageTable[0];
    return kLanguageTable[index];
}

QString UiString(int id) {
    return LoadString(id, UiLanguage()).value_or(QString());
}

QList<int> StringLanguages() {
    return {kLangFrench, kLangSpanish, kLangDutch};
}

// Several codes share one message: 1004, 1005 and 1011 all give 119. 2001, the no-disk-space code,
// gives 132, and any unlisted code such as 9999 gives 133.
int ErrorStringId(int code) {
    switch (code) {
        case 1001:
            return 116;
        case 1002:
            return 117;
        case 1003:
            return 118;
        case 1004:
        case 1005:
        case 1011:
            return 119;
        case 1007:
            return 120;
        case 1008:
        case 1012:
            return 121;
        case 2001:
            return 132;
        case 10001:
            return 122;
        case 10002:
            return 123;
        case 10003:
            return 124;
        case 10007:
        case 10017:
            return 125;
        case 10008:
        case 10018:
            return 126;
        case 10009:
        case 10019:
            return 127;
        case 10011:
            return 128;
        case 10012:
            return 129;
        case 10013:
        case 10014:
            return 130;
        case 10020:
            return 131;
        default:
            return 133;
    }
}

QString ErrorMessage(int code) {
    return UiString(ErrorStringId(code));
}
