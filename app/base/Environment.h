#pragma once
// The start-up check of the system, the media player and the download folder.
#include <QString>

#include "platform/Folders.h"

// Error codes raised by the check.
constexpr int kErrPlayerVersion = 1001;
constexpr int kErrNoDownloadFolder = 1002;
constexpr int kErrSystemVersion = 1003;
constexpr int kErrCreateFolder = 1004;

// Lowest media player major version accepted (the client API this program uses).
constexpr int kMinPlayerMajor = 2;

// Creates a folder and all missing parents; logs "Problem creating : %s" when a
// parent cannot be made.
bool CreateFolderWithParents(const QString& path);

// Where the check reads what it needs; tests override single sources.
class EnvironmentSources {
public:
    virtual ~EnvironmentSources() = default;
    virtual QString StoredDownloadFolder();
    virtual bool SystemVersion(int& major, int& minor);
    virtual QString PlayerVersion();
    virtual platform::Folders::Lookup VideoFolder(QString& out);
    virtual platform::Folders::Lookup PersonalFolder(QString& out);
    virtual QString LocalAppData();
    virtual bool RootExists(const QString& path);
    virtual bool CreateFolder(const QString& path);
};

struct EnvironmentResult {
    QString downloadFolder;
    QString listPath;
};

// Runs the check in order; throws cSimpleException 1001-1004.
EnvironmentResult CheckEnvironment(EnvironmentSources& sources, const QString& partnerWord);
