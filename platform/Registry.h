#pragma once
// Keys and values addressed by their Windows-style paths ("Software\KOVAL\KOVAL"),
// kept in INI files: per-user, per-user classes, and machine-wide roots.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace platform::Registry {

enum class Root { CurrentUser, LocalMachine, ClassesRoot };

enum class Status {
    Ok,
    KeyNotFound,    // the key does not exist (cannot be opened for reading)
    ValueNotFound,  // the key exists but not the value
    TooLong,        // the value is larger than the caller's buffer
    WrongType,      // the value exists with another type
    WriteFailed,    // the backing file could not be written
};

// Largest string value a read accepts, in bytes of UTF-16 (260 characters).
constexpr int kReadLimitBytes = 520;

Status ReadString(Root root, const QString& key, const QString& name, QString& out,
                  int limitBytes = kReadLimitBytes);
Status WriteString(Root root, const QString& key, const QString& name, const QString& value);
Status ReadDword(Root root, const QString& key, const QString& name, uint32_t& out);
Status WriteDword(Root root, const QString& key, const QString& name, uint32_t value);
bool KeyExists(Root root, const QString& key);
Status DeleteValue(Root root, const QString& key, const QString& name);
// Removes a key with all its values and subkeys.
Status DeleteKey(Root root, const QString& key);
QStringList ValueNames(Root root, const QString& key);

// The file backing a root: $XDG_CONFIG_HOME/KOVAL/registry.ini (user),
// $XDG_CONFIG_HOME/KOVAL/classes.ini (classes), <program folder>/machine.ini
// (machine) unless overridden.
QString BackingFile(Root root);
void SetBackingFile(Root root, const QString& file);

}  // namespace platform::Registry
