/*
 * Decides at start-up where films are downloaded and where the download list is kept.
 * CheckEnvironment asks an EnvironmentSources for each fact in a fixed order: the stored folder,
 * the system and player versions, then the video and home folders as fallbacks. Each refusal
 * throws a cSimpleException with one of the codes 1001 to 1004. The default sources pass each call
 * on to the platform layer, and folder creation goes through CreateFolderWithParents, which builds
 * missing parents first.
 */
#include "app/base/Environment.h"

#include "app/base/Log.h"
#include "app/base/Settings.h"
#include "app/base/cSimpleException.h"
#include "platform/SystemInfo.h"

using platform::Folders::Lookup;

// Strips trailing slashes except for a lone "/", then recurses on the part before the last slash.
// For "/a/b/" it works on "/a/b", makes "/a" (whose parent is the root and is not recursed into),
// then makes "/a/b". An empty path fails, and an existing one succeeds at once.
bool CreateFolderWithParents(const QString& rawPath) {
    QString path = rawPath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    if (path.isEmpty()) return false;
    if (path == QLatin1String("/") || platform::Folders::Exists(path)) return true;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString parent = path.left(slash);
        if (!CreateFolderWithParents(parent)) {
            Log("Problem creating : %s", qUtf8Printable(parent));
            return false;
        }
    }
    // A failed make still counts as success when the folder exists by then, for example when
    // another process created it meanwhile.
    return platform::Folders::MakeFolder(path) || platform::Folders::IsFolder(path);
}

// Each default source forwards unchanged to the settings or platform call of the same purpose.
QString EnvironmentSources::StoredDownloadFolder() {
    return Settings::StoredDownloadFolder();
}
bool EnvironmentSources::SystemVersion(int& major, int& minor) {
    return platform::SystemInfo::SystemVersion(major, minor);
}
QString EnvironmentSources::PlayerVersion() {
    return platform::SystemInfo::MediaPlayerVersion();
}
Lookup EnvironmentSources::VideoFolder(QString& out) {
    return platform::Folders::VideoFolder(out);
}
Lookup EnvironmentSources::PersonalFolder(QString& out) {
    return platform::Folders::HomeFolder(out);
}
QString EnvironmentSources::LocalAppData() {
    return platform::Folders::LocalAppData();
}
bool EnvironmentSources::RootExists(const QString& path) {
    return platform::Folders::RootExists(path);
}
bool EnvironmentSources::CreateFolder(const QString& path) {
    return CreateFolderWithParents(path);
}

EnvironmentResult CheckEnvironment(EnvironmentSources& src, const QString& partnerWord) {
    EnvironmentResult result;

    // The folder the user chose, unless its volume is gone.
    const QString stored = src.StoredDownloadFolder();
    if (!stored.isEmpty() && src.RootExists(stored)) result.downloadFolder = stored;

    // System version.
    int major = 0, minor = 0;
    // The return value is not checked: a failed read leaves major at 0, which ends in the 1003
    // throw below.
    src.SystemVersion(major, minor);
    const QString os = QString::asprintf("%d.%d", major, minor);
    if (major < 5) throw cSimpleException(kErrSystemVersion, QStringLiteral("OS not valid: ") + os);

    // Media player version: the number before the first comma.
    const QString player = src.PlayerVersion();
    // A version text "12,0,9200" gives 12; text without a leading number gives 0 and so fails the
    // check.
    const int playerMajor = player.section(QLatin1Char(','), 0, 0).trimmed().toInt();
    if (playerMajor < kMinPlayerMajor)
        throw cSimpleException(kErrPlayerVersion, QStringLiteral("WMP 9 or higher is required"));

    const QByteArray osText = os.toUtf8(), playerText = player.toUtf8();

    // Else the user's video folder.
    if (result.downloadFolder.isEmpty()) {
        QString video;
        switch (src.VideoFolder(video)) {
            case Lookup::SourceMissing:
                Log("Unable to open Shell Folders KEY. OS = %s, WMP = %s", osText.constData(),
                    playerText.constData());
                break;
            case Lookup::ValueMissing:
                Log("My Video not found. OS = %s, WMP = %s", osText.constData(),
                    playerText.constData());
                break;
            case Lookup::Found: {
                // A found video folder is used only with the partner word appended, and only when
                // RootExists accepts that path.
                const QString candidate = video + QLatin1Char('/') + partnerWord;
                if (!video.isEmpty() && src.RootExists(candidate))
                    result.downloadFolder = candidate;
                break;
            }
        }
    }

    // Else "My Videos" in the user's home folder.
    if (result.downloadFolder.isEmpty()) {
        QString personal;
        switch (src.PersonalFolder(personal)) {
            case Lookup::SourceMissing:
                Log("Unable to open Personal Shell Folders KEY. OS = %s, WMP = %s",
                    osText.constData(), playerText.constData());
                break;
            case Lookup::ValueMissing:
                Log("Personal not found. OS = %s, WMP = %s", osText.constData(),
                    playerText.constData());
                break;
            case Lookup::Found: {
                const QString candidate = personal + QStringLiteral("/My Videos/") + partnerWord;
                if (src.RootExists(candidate)) result.downloadFolder = candidate;
                break;
            }
        }
    }

    // A folder is required, and must exist.
    if (result.downloadFolder.isEmpty())
        throw cSimpleException(kErrNoDownloadFolder,
                               QStringLiteral("Unable to read path from registry !"));
    // A stored folder is taken as it is, while both fallbacks end in the partner word; whichever
    // was chosen is created here with its parents.
    if (!src.CreateFolder(result.downloadFolder))
        throw cSimpleException(
            kErrCreateFolder, QStringLiteral("Can not create directory: ") + result.downloadFolder);

    // The list folder and the list path.
    QString listFolder;
    const QString appData = src.LocalAppData();
    if (appData.isEmpty()) {
        Log("Local AppData not found. OS = %s, WMP = %s", osText.constData(),
            playerText.constData());
    } else {
        listFolder = appData + QStringLiteral("/Tavimo");
        if (!src.CreateFolder(listFolder))
            throw cSimpleException(kErrCreateFolder,
                                   QStringLiteral("Can not create directory: ") + listFolder);
    }
    // Without a data folder the list goes to the working folder, never to "/".
    result.listPath = (listFolder.isEmpty() ? QString() : listFolder + QLatin1Char('/')) +
                      partnerWord + QStringLiteral(".ini");
    // With app data "/home/u/.local/share" and word "KOVAL", listPath is
    // "/home/u/.local/share/Tavimo/KOVAL.ini"; with no app data it is just "KOVAL.ini".
    return result;
}
