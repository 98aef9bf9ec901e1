#pragma once
// The interface string table: identifiers 101-226 in French, Spanish and Dutch,
// kept as one editable data file per language and compiled in as resources.
#include <QList>
#include <QString>
#include <optional>

constexpr int kFirstStringId = 101;
constexpr int kLastStringId = 226;

// Primary language numbers under which the tables are stored.
constexpr int kLangFrench = 12;
constexpr int kLangSpanish = 10;
constexpr int kLangDutch = 19;

// The text of `id` in `language`, a language identifier (1036, 1034, 1043, ...) or a
// bare primary language number (12): only its primary language (low 10 bits) counts.
// Nothing when the language has no table or the table has no such entry.
std::optional<QString> LoadString(int id, int language);

// The text of `id` in the interface language chosen by the "Language" setting;
// empty when not found (the caller then shows nothing).
QString UiString(int id);

// The primary language of the interface language now in use.
int UiLanguage();

// The primary languages that carry a table, in the order French, Spanish, Dutch.
QList<int> StringLanguages();

// The string identifier of the user message for an error code (133 for any code
// without its own message).
int ErrorStringId(int code);
// That message in the interface language.
QString ErrorMessage(int code);
