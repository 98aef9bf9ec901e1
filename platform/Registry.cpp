/*
 * Keeps registry-style keys and typed values in INI files through QSettings, one file per Root.
 * Backslash key paths become QSettings groups, and value names are percent-encoded so slashes
 * survive. Values are stored as text tagged "sz:" or "dword:", and the tag is checked on reading.
 * Value names match without regard to case while the stored spelling is kept. Writers in the
 * process take g_mutex in turn, and backing-file overrides live under a mutex of their own.
 */
#include "platform/Registry.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <mutex>

#include "platform/Folders.h"

namespace platform::Registry {
namespace {

std::mutex g_mutex;  // one writer at a time within the process; QSettings locks across processes
std::mutex g_overrideMutex;
// One entry per Root, indexed by its numeric value; an empty entry means the default file.
QString g_override[3];

const QString kString = QStringLiteral("sz:");
const QString kDword = QStringLiteral("dword:");

// Key paths use "\" like the registry; groups in the file use "/".
QString GroupOf(const QString& key) {
    // Empty segments are dropped, so leading or doubled backslashes do not matter: "Soft\\A/B"
    // gives "Soft/A%2FB".
    QStringList parts = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (QString& p : parts) p.replace(QLatin1Char('/'), QStringLiteral("%2F"));
    return parts.join(QLatin1Char('/'));
}

// Value names may hold any character; keep "/" and "\" out of QSettings' hands.
QString EncodeName(const QString& name) {
    // "%" is escaped too, so decoding restores exactly the name that was encoded. The empty name
    // is stored as "%40default".
    QString out;
    for (QChar c : name) {
        if (c == QLatin1Char('%'))
            out += QStringLiteral("%25");
        else if (c == QLatin1Char('/'))
            out += QStringLiteral("%2F");
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("%5C");
        else
            out += c;
    }
    return name.isEmpty() ? QStringLiteral("%40default") : out;
}

QString DecodeName(const QString& stored) {
    if (stored == QLatin1String("%40default")) return {};
    QString out = stored;
    out.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    out.replace(QStringLiteral("%5C"), QStringLiteral("\\"));
    // "%25" is replaced last, so "%252F" decodes to "%2F" and not to "/".
    out.replace(QStringLiteral("%25"), QStringLiteral("%"));
    return out;
}

// Registry names compare without regard to case; find the stored spelling.
QString FindName(QSettings& s, const QString& name) {
    // An exact match is tried first, then the first match ignoring case. An empty result means no
    // match, since no encoded name is empty.
    const QString encoded = EncodeName(name);
    const QStringList keys = s.childKeys();
    if (keys.contains(encoded)) return encoded;
    for (const QString& k : keys)
        if (k.compare(encoded, Qt::CaseInsensitive) == 0) return k;
    return {};
}

// Walks one level at a time: "A/B" looks for A among the top-level groups, then for B inside A.
// Group names match only exactly, with case.
bool GroupExists(QSettings& s, const QString& group) {
    if (group.isEmpty()) return true;
    const QStringList parts = group.split(QLatin1Char('/'));
    QStringList walked;
    for (const QString& p : parts) {
        s.beginGroup(walked.join(QLatin1Char('/')));
        const bool found = s.childGroups().contains(p);
        s.endGroup();
        if (!found) return false;
        walked << p;
    }
    return true;
}

Status Read(Root root, const QString& key, const QString& name, QString& raw) {
    QSettings s(BackingFile(root), QSettings::IniFormat);
    const QString group = GroupOf(key);
    // A missing file has no groups, so it reads as KeyNotFound.
    if (!GroupExists(s, group)) return Status::KeyNotFound;
    s.beginGroup(group);
    const QString stored = FindName(s, name);
    if (stored.isEmpty()) return Status::ValueNotFound;
    raw = s.value(stored).toString();
    return Status::Ok;
}

Status Write(Root root, const QString& key, const QString& name, const QString& raw) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const QString file = BackingFile(root);
    // A key that cannot be created: its file's folder cannot be made.
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) return Status::KeyNotFound;
    QSettings s(file, QSettings::IniFormat);
    s.beginGroup(GroupOf(key));
    // An existing spelling is reused, so writing "Name" over a stored "name" does not create a
    // second value.
    QString stored = FindName(s, name);
    if (stored.isEmpty()) stored = EncodeName(name);
    s.setValue(stored, raw);
    s.endGroup();
    s.sync();  // QSettings writes through a temporary file and renames it
    return s.status() == QSettings::NoError ? Status::Ok : Status::WriteFailed;
}

}  // namespace

// The override is copied out under its lock; the default paths are built without holding it.
QString BackingFile(Root root) {
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        const QString& o = g_override[static_cast<int>(root)];
        if (!o.isEmpty()) return o;
    }
    switch (root) {
        case Root::CurrentUser:
            return Folders::ConfigHome() + QStringLiteral("/KOVAL/registry.ini");
        case Root::ClassesRoot:
            return Folders::ConfigHome() + QStringLiteral("/KOVAL/classes.ini");
        case Root::LocalMachine:
            return Folders::ProgramFolder() + QStringLiteral("/machine.ini");
    }
    return {};
}

void SetBackingFile(Root root, const QString& file) {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    g_override[static_cast<int>(root)] = file;
}

Status ReadString(Root root, const QString& key, const QString& name, QString& out,
                  int limitBytes) {
    out.clear();
    QString raw;
    if (Status st = Read(root, key, name, raw); st != Status::Ok) return st;
    if (!raw.startsWith(kString)) return Status::WrongType;
    const QString value = raw.mid(kString.size());
    // limitBytes counts two bytes per UTF-16 unit, so a 10-character value needs a limit of at
    // least 20.
    if (value.size() * 2 > limitBytes) return Status::TooLong;
    out = value;
    return Status::Ok;
}

Status WriteString(Root root, const QString& key, const QString& name, const QString& value) {
    return Write(root, key, name, kString + value);
}

Status ReadDword(Root root, const QString& key, const QString& name, uint32_t& out) {
    out = 0;
    QString raw;
    if (Status st = Read(root, key, name, raw); st != Status::Ok) return st;
    if (!raw.startsWith(kDword)) return Status::WrongType;
    bool ok = false;
    // Parsed as hex: "dword:0000002a" gives 42. On a failed parse, `out` is reset to 0 by toUInt.
    out = raw.mid(kDword.size()).toUInt(&ok, 16);
    return ok ? Status::Ok : Status::WrongType;
}

Status WriteDword(Root root, const QString& key, const QString& name, uint32_t value) {
    return Write(root, key, name,
                 kDword + QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')));
}

bool KeyExists(Root root, const QString& key) {
    QSettings s(BackingFile(root), QSettings::IniFormat);
    return GroupExists(s, GroupOf(key));
}

Status DeleteValue(Root root, const QString& key, const QString& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    QSettings s(BackingFile(root), QSettings::IniFormat);
    const QString group = GroupOf(key);
    if (!GroupExists(s, group)) return Status::KeyNotFound;
    s.beginGroup(group);
    const QString stored = FindName(s, name);
    if (stored.isEmpty()) return Status::ValueNotFound;
    s.remove(stored);
    s.endGroup();
    s.sync();
    return s.status() == QSettings::NoError ? Status::Ok : Status::WriteFailed;
}

Status DeleteKey(Root root, const QString& key) {
    std::lock_guard<std::mutex> lock(g_mutex);
    QSettings s(BackingFile(root), QSettings::IniFormat);
    const QString group = GroupOf(key);
    if (!GroupExists(s, group)) return Status::KeyNotFound;
    // Removing the group also removes its values and every subkey below it.
    s.remove(group);
    s.sync();
    return s.status() == QSettings::NoError ? Status::Ok : Status::WriteFailed;
}

QStringList ValueNames(Root root, const QString& key) {
    QSettings s(BackingFile(root), QSettings::IniFormat);
    const QString group = GroupOf(key);
    if (!GroupExists(s, group)) return {};
    s.beginGroup(group);
    QStringList names;
    // Names come back decoded and spelled as stored, in the order QSettings lists them.
    for (const QString& k : s.childKeys()) names << DecodeName(k);
    return names;
}

}  // namespace platform::Registry
