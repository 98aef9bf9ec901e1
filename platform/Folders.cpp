/*
 * Resolves the user's standard folders from environment variables, the password database and
 * xdg-user-dirs, and answers file-system questions (existence, free space, mount roots) with POSIX
 * calls. VideoFolder, LocalAppData and ConfigHome all rest on HomeFolder, and VideoFolder reads
 * its file from the folder ConfigHome returns. RootExists joins RootOf's rule on path shapes with
 * a scan of the kernel mount table. The name of that table is state shared between threads,
 * guarded by a mutex so SetMountTable can swap it while others read.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace platform::Folders {
namespace {

QString Env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

std::mutex g_mountMutex;
QString g_mountTable = QStringLiteral("/proc/self/mounts");

// Returns a copy taken under the lock, so the file itself is read without holding the mutex.
QString MountTable() {
    std::lock_guard<std::mutex> lock(g_mountMutex);
    return g_mountTable;
}

// Mount points in the kernel's mount table encode blanks and tabs as octal escapes.
QString DecodeMountField(const QByteArray& field) {
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        // A backslash followed by three more bytes is tried as an octal code: "\040" reads as 32,
        // a blank, and the three digits are skipped. When the digits do not parse, the backslash
        // is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int v = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromLocal8Bit(out);
}

// An unreadable table answers false, so RootExists then reports every media root as missing. Lines
// are split on single blanks, the second field is the mount point, and it must equal the root
// exactly.
bool IsMounted(const QString& mountPoint) {
    QFile f(MountTable());
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray all = f.readAll();
    for (const QByteArray& line : all.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 2 && DecodeMountField(fields[1]) == mountPoint) return true;
    }
    return false;
}

}  // namespace

// `out` is cleared first so callers see it empty on every result but Found. The first line that
// matches decides and later entries are ignored. Example: "$HOME/Videos" with home /home/u becomes
// /home/u/Videos, since mid(5) drops the five characters of "$HOME".
Lookup VideoFolder(QString& out) {
    out.clear();
    const QString config = ConfigHome();
    QFile f(config + QStringLiteral("/user-dirs.dirs"));
    // Checking for an empty config folder first keeps the lookup from opening "/user-dirs.dirs" at
    // the file-system root.
    if (config.isEmpty() || !f.open(QIODevice::ReadOnly)) return Lookup::SourceMissing;
    QString home;
    HomeFolder(home);
    static const QRegularExpression entry(
        QStringLiteral("^\\s*XDG_VIDEOS_DIR\\s*=\\s*\"(.*)\"\\s*$"));
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const auto m = entry.match(QString::fromUtf8(raw));
        if (!m.hasMatch()) continue;
        QString value = m.captured(1);
        // Only escaped quotes are undone; any other backslash sequence stays in the value.
        value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        if (value.startsWith(QStringLiteral("$HOME"))) value = home + value.mid(5);
        // An entry equal to the home folder means "disabled" for xdg-user-dirs.
        if (value.isEmpty() || value == home || value == home + QLatin1Char('/'))
            return Lookup::ValueMissing;
        out = value;
        return Lookup::Found;
    }
    return Lookup::ValueMissing;
}

// $HOME wins even when it names no existing folder; the password entry is read only when HOME is
// unset or empty.
Lookup HomeFolder(QString& out) {
    out = Env("HOME");
    if (!out.isEmpty()) return Lookup::Found;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        out = QString::fromLocal8Bit(pw->pw_dir);
        return Lookup::Found;
    }
    return Lookup::ValueMissing;
}

// A variable holding a relative path is treated as unset. The result is empty when no home folder
// is known either.
static QString XdgHome(const char* var, const char* fallback) {
    QString dir = Env(var);
    if (!dir.isEmpty() && dir.startsWith(QLatin1Char('/'))) return dir;
    QString home;
    if (HomeFolder(home) != Lookup::Found) return {};
    return home + QLatin1String(fallback);
}

QString LocalAppData() {
    return XdgHome("XDG_DATA_HOME", "/.local/share");
}
QString ConfigHome() {
    return XdgHome("XDG_CONFIG_HOME", "/.config");
}

QString TempFolder() {
    const QString tmpdir = Env("TMPDIR");
    if (!tmpdir.isEmpty()) {
        // One trailing slash is dropped, but "/" itself is kept: "/tmp/" gives "/tmp", and "/"
        // stays "/".
        return tmpdir.endsWith(QLatin1Char('/')) && tmpdir.size() > 1 ? tmpdir.chopped(1) : tmpdir;
    }
    const uid_t uid = getuid();
    const QByteArray dir = "/tmp/KOVAL-" + QByteArray::number(uid);
    // EEXIST is not an error: an existing entry goes on to the ownership checks below. The 0700
    // mode may be narrowed further by the umask.
    if (mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    // A folder someone else made (or a link planted in its place) is not ours to write.
    if (lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
        (st.st_mode & 077) != 0)
        return {};
    return QString::fromLocal8Bit(dir);
}

QString ProgramFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // "." when the link cannot be read.
    if (ec) return QStringLiteral(".");
    return QString::fromStdString(exe.parent_path().string());
}

// Empty parts are skipped, so "//media//u/v/x" gives "/media/u/v". Example:
// "/run/media/u/disk/a.mkv" gives "/run/media/u/disk". Relative paths, and every other absolute
// path, give "/".
QString RootOf(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (path.startsWith(QLatin1Char('/'))) {
        if (parts.size() >= 3 && parts[0] == QLatin1String("media"))
            return QStringLiteral("/media/%1/%2").arg(parts[1], parts[2]);
        if (parts.size() >= 4 && parts[0] == QLatin1String("run") &&
            parts[1] == QLatin1String("media"))
            return QStringLiteral("/run/media/%1/%2").arg(parts[2], parts[3]);
        if (parts.size() >= 2 && parts[0] == QLatin1String("mnt"))
            return QStringLiteral("/mnt/%1").arg(parts[1]);
    }
    return QStringLiteral("/");
}

bool RootExists(const QString& path) {
    if (path.isEmpty()) return false;
    const QString root = RootOf(path);
    // "/" is taken to exist. A media root needs both a folder and an entry in the mount table,
    // because the folder can be there while nothing is mounted on it.
    if (root == QLatin1String("/")) return true;
    return IsFolder(root) && IsMounted(root);
}

void SetMountTable(const QString& file) {
    std::lock_guard<std::mutex> lock(g_mountMutex);
    // An empty name restores the kernel's table.
    g_mountTable = file.isEmpty() ? QStringLiteral("/proc/self/mounts") : file;
}

int64_t FreeSpace(const QString& path) {
    struct statvfs st {};
    if (statvfs(QFile::encodeName(path).constData(), &st) != 0) return -1;
    // f_bavail counts the blocks open to unprivileged users, and it is multiplied by the fragment
    // size: 1000 blocks of 4096 bytes give 4,096,000.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

bool Exists(const QString& path) {
    struct stat st {};
    // stat follows links, so a link whose target is missing answers false.
    return !path.isEmpty() && stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool IsFolder(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && stat(QFile::encodeName(path).constData(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

bool MakeFolder(const QString& path) {
    // The 0777 mode is narrowed by the umask. A folder that already exists gives false.
    return !path.isEmpty() && mkdir(QFile::encodeName(path).constData(), 0777) == 0;
}

int RemoveRecursive(const QString& path) {
    std::error_code ec;
    const std::filesystem::path p(QFile::encodeName(path).toStdString());
    std::filesystem::remove_all(p, ec);
    // An error with no positive code is reported as EIO.
    if (ec) return ec.value() > 0 ? ec.value() : EIO;
    // After a clean run, symlink_status also catches a dangling link left at the path. A path that
    // never existed gives 0.
    return std::filesystem::exists(std::filesystem::symlink_status(p)) ? EIO : 0;
}

}  // namespace platform::Folders
