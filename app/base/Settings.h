#pragma once
// Per-user settings, the download folder setting and the program version.
#include <QString>

#include "platform/Registry.h"

namespace Settings {

extern const QString kUserKey;              // "Software\KOVAL\KOVAL"
extern const QString kDownloaderKey;        // "Software\tavimo\tavimoDLM"
extern const QString kDownloadFolderValue;  // "KOVAL"

// A string value read into a 520-byte buffer; failures are logged and read as "".
QString ReadValue(platform::Registry::Root root, const QString& key, const QString& name);
// Stores a string value, creating the key; failures are logged.
bool WriteValue(platform::Registry::Root root, const QString& key, const QString& name,
                const QString& value);

// Values under the user's key "Software\KOVAL\KOVAL".
QString Get(const QString& name);
bool Set(const QString& name, const QString& value);

// The folder the user chose for films ("" when none).
QString StoredDownloadFolder();
bool StoreDownloadFolder(const QString& folder);

// The program's product version, read once; "unknown" when the build has none.
QString ProgramVersion();

}  // namespace Settings
