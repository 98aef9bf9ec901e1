// libFuzzer target: a download-list file of any bytes through the INI store's
// reader, its queries and its writer. A store whose names and values survive
// writing unchanged (no CR, no empty key or section name) reads back the same.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "store/CIniEx.h"

namespace {

using Entry = std::tuple<QString, QString, QString>;  // section, key, stored value

std::vector<Entry> Entries(const CIniEx& ini, bool& plain) {
    std::vector<Entry> entries;
    ini.ForEachSection([&](const QString& section) {
        if (section.isEmpty() || section.contains(QLatin1Char('\r'))) plain = false;
        ini.ForEachKey(section, [&](const QString& key, const QString& value) {
            if (key.isEmpty() || key.contains(QLatin1Char('\r')) ||
                value.contains(QLatin1Char('\r')))
                plain = false;
            entries.emplace_back(section, key, value);
        });
    });
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CIniEx ini;
    ini.ReadFromBytes(bytes);
    if (ini.IsModified()) std::abort();

    QStringList sections;
    ini.GetSectionNames(sections);
    for (const QString& section : sections) {
        if (!ini.SectionExists(section)) std::abort();
        QStringList keys;
        ini.GetKeyNames(section, keys);
        if (keys.isEmpty()) std::abort();             // keyless sections are never stored
        const QString absent = QStringLiteral("\n");  // no stored value holds a LF
        for (const QString& key : keys) {
            const QString value = ini.GetValue(section, key, absent);
            if (value == absent || value.contains(QLatin1Char('\n'))) std::abort();
        }
    }

    bool plain = true;
    const std::vector<Entry> before = Entries(ini, plain);
    const QByteArray written = ini.Serialize();
    CIniEx again;
    again.ReadFromBytes(written);
    bool ignored = true;
    if (plain && Entries(again, ignored) != before) std::abort();
    return 0;
}
