#include "store/CIniEx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/base/Log.h"

namespace {

// Reads the whole file through a descriptor opened for reading and writing (an
// "r+" open: a missing or unwritable file fails). False on any failure.
bool ReadForUpdate(const QString& path, QByteArray& out) {
    if (path.isEmpty()) return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<qsizetype>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

// Makes a finished rename durable: syncs the folder that holds path.
void SyncFolderOf(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes bytes to a temporary file beside path, flushes it to disk and renames it
// over path. On any failure the temporary file is removed and path is untouched.
// QSaveFile also refuses an existing file we may not write (as opening it for
// writing would) and writes through symbolic links to their target.
bool ReplaceFileAtomically(const QString& path, const QByteArray& bytes) {
    if (path.isEmpty()) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        file.commit();  // discards the temporary file
        return false;
    }
    if (!file.commit()) return false;
    SyncFolderOf(path);
    return true;
}

// Writes text as 8-bit characters: code units up to 255 as the same byte, others as
// "?". LF is always skipped (see the header); CR only when dropCarriageReturns.
inline char* PutLatin1(char* out, const QString& text, bool dropCarriageReturns) {
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u'\n' || (dropCarriageReturns && c == u'\r')) continue;
        *out++ = c <= 0xFF ? static_cast<char>(c) : '?';
    }
    return out;
}

}  // namespace

CIniEx::CIniEx() = default;

CIniEx::~CIniEx() {
    ResetContent();
}

QString CIniEx::CutAtLastSemicolon(const QString& stored) {
    const qsizetype cut = stored.lastIndexOf(QLatin1Char(';'));
    return cut < 0 ? stored : stored.left(cut);
}

bool CIniEx::OpenIniFile(const QString& path) {
    if (!m_path.isEmpty()) {
        WriteFile();
        ResetContent();
    }
    m_path = path;
    QByteArray bytes;
    if (!ReadForUpdate(path, bytes)) return false;
    Parse(bytes);
    return true;
}

void CIniEx::ReadFromBytes(const QByteArray& bytes) {
    m_sections.Clear();
    m_modified = false;
    Parse(bytes);
}

void CIniEx::Parse(const QByteArray& bytes) {
    // The section being collected: its keys in file order, applied at the next
    // header or at the end so that a keyless section never reaches the table.
    bool inSection = false;
    QString sectionName;
    std::vector<std::pair<QString, QString>> keys;
    // Key names repeat in every record ("Date", "File0", ...): one shared copy each.
    std::unordered_map<std::string_view, QString> keyNames;
    auto keyName = [&](const char* text, qsizetype length) {
        auto [it, added] =
            keyNames.try_emplace(std::string_view(text, static_cast<size_t>(length)));
        if (added) it->second = QString::fromLatin1(text, length);
        return it->second;
    };

    auto storeSection = [&] {
        if (!inSection || keys.empty()) return;
        auto [table, created] = m_sections.FindOrInsert(sectionName);
        if (!created) table->Clear();  // a repeated header replaces the whole section
        for (auto& [key, value] : keys) table->Set(key, std::move(value));
        keys.clear();
    };

    const char* const data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    while (start < size) {
        const char* lf = static_cast<const char*>(std::memchr(data + start, '\n', size - start));
        const qsizetype end = lf ? lf - data : size;
        qsizetype lineEnd = end;
        if (lf && lineEnd > start && data[lineEnd - 1] == '\r') --lineEnd;  // CR LF line end
        const char* line = data + start;
        const qsizetype length = lineEnd - start;
        start = end + 1;

        if (length == 0) continue;
        if (length >= 2 && line[0] == '[' && line[length - 1] == ']') {
            storeSection();
            inSection = true;
            sectionName = QString::fromLatin1(line + 1, length - 2);
            keys.clear();
            continue;
        }
        if (!inSection) continue;  // key lines before the first header
        const char* eq = static_cast<const char*>(std::memchr(line, '=', length));
        if (eq) {
            keys.emplace_back(keyName(line, eq - line),
                              QString::fromLatin1(eq + 1, length - (eq - line) - 1));
        } else {
            keys.emplace_back(keyName(line, length), QString());
        }
    }
    storeSection();
}

QByteArray CIniEx::Serialize() const {
    qsizetype capacity = 0;
    m_sections.ForEach([&](const QString& name, const KeyTable& keys) {
        capacity += name.size() + 4;
        keys.ForEach([&](const QString& key, const QString& value) {
            capacity += key.size() + value.size() + 3;
        });
    });
    QByteArray out(capacity, Qt::Uninitialized);
    char* p = out.data();
    m_sections.ForEach([&](const QString& name, const KeyTable& keys) {
        if (!name.isEmpty()) {
            *p++ = '[';
            p = PutLatin1(p, name, false);
            *p++ = ']';
            *p++ = '\r';
            *p++ = '\n';
        }
        keys.ForEach([&](const QString& key, const QString& value) {
            p = PutLatin1(p, key, false);
            if (!key.isEmpty()) *p++ = '=';
            p = PutLatin1(p, value, true);
            *p++ = '\r';
            *p++ = '\n';
        });
    });
    out.truncate(p - out.constData());
    return out;
}

bool CIniEx::WriteFile() {
    if (!m_modified) return true;
    if (!ReplaceFileAtomically(m_path, Serialize())) {
        Log("[WriteFile] Ini file could not open for writing");
        return false;
    }
    return true;
}

QString CIniEx::GetValue(const QString& section, const QString& key, const QString& def) const {
    if (const KeyTable* keys = m_sections.Find(section))
        if (const QString* value = keys->Find(key)) return CutAtLastSemicolon(*value);
    return def;
}

void CIniEx::SetValue(const QString& section, const QString& key, const QString& value) {
    KeyTable* keys = m_sections.FindOrInsert(section).first;
    const bool newKey = keys->Set(key, value);
    m_modified = true;
    if (newKey) WriteFile();
}

void CIniEx::RemoveSection(const QString& section) {
    if (m_sections.Remove(section)) m_modified = true;
}

bool CIniEx::SectionExists(const QString& section) const {
    return m_sections.Find(section) != nullptr;
}

void CIniEx::GetSectionNames(QStringList& names) const {
    names.clear();
    names.reserve(m_sections.Size());
    m_sections.ForEach([&](const QString& name, const KeyTable&) { names.append(name); });
}

void CIniEx::GetKeyNames(const QString& section, QStringList& names) const {
    names.clear();
    ForEachKey(section, [&](const QString& key, const QString&) { names.append(key); });
}

void CIniEx::ResetContent() {
    m_sections.Clear();
    m_path.clear();
    m_modified = false;
}
