#pragma once
// User folders, temporary folder, mount roots, free space and folder creation.
#include <QString>
#include <cstdint>

namespace platform::Folders {

// Outcome of looking up one of the user's standard folders.
enum class Lookup { Found, SourceMissing, ValueMissing };

// The user's video folder from xdg-user-dirs (XDG_VIDEOS_DIR in user-dirs.dirs):
// SourceMissing when the file cannot be read, ValueMissing when it has no entry.
Lookup VideoFolder(QString& out);
// The user's home folder ($HOME, else the password database).
Lookup HomeFolder(QString& out);
// $XDG_DATA_HOME, else $HOME/.local/share; empty when neither is known.
QString LocalAppData();
// $XDG_CONFIG_HOME, else $HOME/.config; empty when neither is known.
QString ConfigHome();
// $TMPDIR when set, else a private /tmp/KOVAL-<uid> (mode 0700, created on
// demand, refused when another user owns it). Empty when no safe folder exists.
QString TempFolder();
// The folder of the running program.
QString ProgramFolder();

// The root a path belongs to: a removable-media mount point (/media/U/V,
// /run/media/U/V, /mnt/V) or "/".
QString RootOf(const QString& path);
// True when the path's root exists; a media root must be mounted.
bool RootExists(const QString& path);
// Mount table consulted by RootExists (tests point it at a fixture).
void SetMountTable(const QString& file);

// Free bytes available to the user on the volume holding the path; -1 on error.
int64_t FreeSpace(const QString& path);
// True when the path names an existing file or folder.
bool Exists(const QString& path);
bool IsFolder(const QString& path);
// Creates one folder (not its parents). True on success.
bool MakeFolder(const QString& path);
// Removes a folder and everything inside (links are removed, not followed):
// 0, or the system error number.
int RemoveRecursive(const QString& path);

}  // namespace platform::Folders
