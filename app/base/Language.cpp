/*
 * Maps the "Language" setting to an index in kLanguageTable. It keeps that index in an atomic that
 * any thread can read, and sets the process's default QLocale to match.
 */
#include "app/base/Language.h"

#include <QLocale>
#include <atomic>

const int kLanguageTable[1] = {12};  // French

namespace {
std::atomic<int> g_index{0};

QLocale LocaleOf(int primaryLanguage) {
    switch (primaryLanguage) {
        case 12:
            return QLocale(QLocale::French, QLocale::France);
        default:
            return QLocale::system();
    }
}
}  // namespace

int ApplyLanguageSetting(const QString& value) {
    if (value.isEmpty()) {
        g_index = 0;
        QLocale::setDefault(LocaleOf(kLanguageTable[0]));
        return 0;
    }
    bool ok = false;
    const int lcid = value.toInt(&ok);
    if (!ok) return -1;
    for (int i = 0; i < static_cast<int>(std::size(kLanguageTable)); ++i) {
        // The value "1036" gives 1036 - 1024 = 12, the first entry, so index 0; an unmatched value
        // changes neither the index nor the locale.
        if (kLanguageTable[i] == lcid - 1024) {
            g_index = i;
            QLocale::setDefault(LocaleOf(kLanguageTable[i]));
            return i;
        }
    }
    return -1;
}

int LanguageIndex() {
    return g_index;
}
