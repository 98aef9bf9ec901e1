/*
 * Writes and removes the automation server's registration: string entries under the classes root,
 * plus a D-Bus activation file and the interface XML under the user's local data folder.
 * RegisterServer keeps going after a failed write and folds every result into one flag.
 * UnregisterServer deletes the keys it wrote, counting keys that are already missing as success,
 * then removes the two files. Entries builds the full key/name/value list for a program path, and
 * ClassKey and TypeLibKey give the roots that unregistration deletes.
 */
#include "app/Registration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "automation/CCoExpose.h"
#include "platform/Folders.h"
#include "platform/Registry.h"

using platform::Registry::Root;
using platform::Registry::Status;

const char* const kAutomationService = "KOVAL.CoExpose";
const char* const kClassId = "{E0060B31-3C68-4A20-8EF0-8BBA629C3FB9}";
const char* const kTypeLibId = "{5A19B659-6389-4B29-A9CD-EE990715D94A}";
const char* const kInstanceMutexName = "{B864E7DD-14A9-4A2D-992A-20217AB1917C}";

namespace {

const QString kProgId = QStringLiteral("KOVAL.CoExpose.1");
const QString kIndependentProgId = QStringLiteral("KOVAL.CoExpose");
const QString kDescription = QStringLiteral("KOVAL CoExpose Class");
// The application identifier is empty, so its key is the "AppID" key itself.
const QString kAppId;

// Shared by Entries and UnregisterServer, so both name exactly the same keys.
QString ClassKey() {
    return QStringLiteral("CLSID\\") + QLatin1String(kClassId);
}
QString TypeLibKey() {
    return QStringLiteral("TypeLib\\") + QLatin1String(kTypeLibId);
}

// One string write: the key path below the classes root, the value name and the data.
struct Entry {
    QString key;
    QString name;  // empty: the key's default value
    QString value;
};

// The program path is written unquoted as the LocalServer32 default value; the ProgID,
// version-independent ProgID and CurVer entries tie both identifiers to the class.
QList<Entry> Entries(const QString& programPath) {
    const QString clsid = QLatin1String(kClassId);
    return {
        // The class, its programmatic identifiers and type library.
        {kProgId, {}, kDescription},
        {kProgId + QStringLiteral("\\CLSID"), {}, clsid},
        {kIndependentProgId, {}, kDescription},
        {kIndependentProgId + QStringLiteral("\\CLSID"), {}, clsid},
        {kIndependentProgId + QStringLiteral("\\CurVer"), {}, kProgId},
        {ClassKey(), {}, QStringLiteral("CoExpose Class")},
        {ClassKey() + QStringLiteral("\\ProgID"), {}, kProgId},
        {ClassKey() + QStringLiteral("\\VersionIndependentProgID"), {}, kIndependentProgId},
        {ClassKey() + QStringLiteral("\\Programmable"), {}, {}},
        {ClassKey() + QStringLiteral("\\LocalServer32"), {}, programPath},
        {ClassKey(), QStringLiteral("AppID"), kAppId},
        {ClassKey() + QStringLiteral("\\TypeLib"), {}, QLatin1String(kTypeLibId)},
        {TypeLibKey() + QStringLiteral("\\1.0"), {}, QStringLiteral("Tavagent 1.0 Type Library")},
        // The application identifier.
        {QStringLiteral("AppID"), {}, QStringLiteral("KOVAL")},
        {QStringLiteral("AppID\\KOVAL.EXE"), QStringLiteral("AppID"), kAppId},
    };
}

}  // namespace

QString InterfaceFile() {
    return platform::Folders::LocalAppData() + QStringLiteral("/dbus-1/interfaces/") +
           QLatin1String(CCoExpose::kInterface) + QStringLiteral(".xml");
}

QString ActivationFile() {
    return platform::Folders::LocalAppData() + QStringLiteral("/dbus-1/services/") +
           QLatin1String(kAutomationService) + QStringLiteral(".service");
}

bool RegisterServer(const QString& programPath) {
    bool ok = true;
    // The &= keeps ok false once any write fails, while the later writes are still attempted.
    for (const Entry& e : Entries(programPath))
        ok &= platform::Registry::WriteString(Root::ClassesRoot, e.key, e.name, e.value) ==
              Status::Ok;

    const QString file = ActivationFile();
    QDir().mkpath(QFileInfo(file).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an earlier activation file in place.
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly)) {
        // The bus starts the program as an automation server on the first call to the name.
        out.write("[D-BUS Service]\nName=");
        out.write(kAutomationService);
        out.write("\nExec=\"");
        // The path sits inside double quotes, so any quote inside it is escaped with a backslash.
        out.write(QFile::encodeName(programPath).replace("\"", "\\\""));
        out.write("\" -Embedding\n");
        ok &= out.commit();
    } else {
        ok = false;
    }
    // The interface description (the type library) where D-Bus tools look for it.
    const QString xmlFile = InterfaceFile();
    QDir().mkpath(QFileInfo(xmlFile).absolutePath());
    QSaveFile xml(xmlFile);
    // Evaluation stops at the first failure: a failed open skips the write and the commit, and a
    // write returning -1 skips the commit, so the old file stays.
    ok &=
        xml.open(QIODevice::WriteOnly) && xml.write(CCoExpose::InterfaceXml()) >= 0 && xml.commit();
    return ok;
}

bool UnregisterServer() {
    bool ok = true;
    auto removeKey = [&](const QString& key) {
        const Status st = platform::Registry::DeleteKey(Root::ClassesRoot, key);
        // A key that is already gone counts as removed, so unregistering a second time still
        // reports success.
        ok &= st == Status::Ok || st == Status::KeyNotFound;
    };
    removeKey(kProgId);
    removeKey(kIndependentProgId);
    removeKey(ClassKey());
    removeKey(TypeLibKey());
    removeKey(QStringLiteral("AppID\\KOVAL.EXE"));
    // "AppID" itself stays; only the value the registration gave it goes.
    platform::Registry::DeleteValue(Root::ClassesRoot, QStringLiteral("AppID"), QString());
    // Files that do not exist are skipped rather than counted as failures.
    if (QFile::exists(ActivationFile())) ok &= QFile::remove(ActivationFile());
    if (QFile::exists(InterfaceFile())) ok &= QFile::remove(InterfaceFile());
    return ok;
}
