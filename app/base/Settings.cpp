/*
 * Reads and writes string values in the current user's registry keys through the platform layer.
 * ReadValue and WriteValue log each failure with the value's name. Get, Set and the download
 * folder calls supply fixed key and value names.
 */
#include "app/base/Settings.h"

#include "app/base/Log.h"

using platform::Registry::Root;
using platform::Registry::Status;

namespace Settings {

const QString kUserKey = QStringLiteral("Software\\KOVAL\\KOVAL");
const QString kDownloaderKey = QStringLiteral("Software\\tavimo\\tavimoDLM");
const QString kDownloadFolderValue = QStringLiteral("KOVAL");

QString ReadValue(Root root, const QString& key, const QString& name) {
    QString value;
    switch (platform::Registry::ReadString(root, key, name, value)) {
        case Status::Ok:
            return value;
        // A missing key and any other failure are logged differently, but both give "", so a
        // caller cannot tell them from a stored empty value.
        case Status::KeyNotFound:
            Log("Unable to get key for value from registry : %s", qUtf8Printable(name));
            return {};
        default:
            Log("Unable to get value from registry : %s", qUtf8Printable(name));
            return {};
    }
}

bool WriteValue(Root root, const QString& key, const QString& name, const QString& value) {
    switch (platform::Registry::WriteString(root, key, name, value)) {
        case Status::Ok:
            return true;
        case Status::KeyNotFound:
            Log("Unable to open key to set value in registry : %s = %s", qUtf8Printable(name),
                qUtf8Printable(value));
            return false;
        default:
            Log("Unable to set value in registry : %s = %s", qUtf8Printable(name),
                qUtf8Printable(value));
            return false;
    }
}

QString Get(const QString& name) {
    return ReadValue(Root::CurrentUser, kUserKey, name);
}
bool Set(const QString& name, const QString& value) {
    return WriteValue(Root::CurrentUser, kUserKey, name, value);
}

QString StoredDownloadFolder() {
    return ReadValue(Root::CurrentUser, kDownloaderKey, kDownloadFolderValue);
}
bool StoreDownloadFolder(const QString& folder) {
    return WriteValue(Root::CurrentUser, kDownloaderKey, kDownloadFolderValue, folder);
}

QString ProgramVersion() {
    static const QString version = [] {
        // KOVAL_PRODUCT_VERSION must be defined as a string literal at build time; the static is
        // initialised once, even when several threads make the first call at the same time.
        const QString v = QStringLiteral(KOVAL_PRODUCT_VERSION);
        return v.isEmpty() ? QStringLiteral("unknown") : v;
    }();
    return version;
}

}  // namespace Settings
