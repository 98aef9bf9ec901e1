#pragma once
// CIniEx: the program's own INI store. The whole file is read into memory
// once, every query is answered from memory, and the whole file is rewritten when
// asked. It holds exactly one file in this program: the download list.
//
// Not thread-safe: its owner (CIniDownList) holds a lock around every call.
//
// File format (byte for byte; the download list may come from earlier versions):
//  - 8-bit text, one byte per character: characters 0-255 are bytes of the same value
//    (ISO 8859-1). On writing, each UTF-16 code unit above 255 becomes one "?" (a
//    surrogate pair gives "??"); the rest of the name or value is written, unlike the
//    log, which cuts its line there.
//  - Reading: a line ends at LF, and a CR right before that LF belongs to the line
//    end; any other CR stays in the line. An empty line is skipped. A line of at
//    least two characters beginning with "[" and ending with "]" is a header; the
//    name between is untrimmed, may be empty and may hold brackets. At a header and
//    at the end of the file, the section collected so far is stored if it has at
//    least one key (keyless sections are dropped), replacing any earlier section of
//    that name entirely. Any other line is a key line, split at the first "=" (no
//    "=": the whole line is the key, the value is empty); a repeated key keeps the
//    later value. Key lines before the first header are dropped. There is no comment
//    syntax and nothing is trimmed.
//  - Writing, in enumeration order (see ChainedHashTable.h): "[name]" CR LF for each
//    section whose name is not empty (an empty name gets no header), then for each
//    key: key, "=" unless the key is empty, the value with every CR and LF removed,
//    CR LF. No blank lines, no byte-order mark, nothing else.
//    Since reading inserts in file order and writing goes newest first, names that
//    share a bucket come back in reverse order after a write and a read, as earlier
//    versions of the list did.
//  - An LF inside a section or key name is removed on writing too.
//    Written raw, a name holding a line break (a title identifier comes from
//    outside) would inject header lines that replace other
//    records when the file is read again. Every name that can come from a file is
//    written unchanged.
//
// Writing is atomic: the content goes to a temporary file in
// the same folder, which is flushed to disk and renamed over the file; the folder is
// synced after the rename. A crash or a full disk leaves the old or the new file,
// never a truncated one. A failed write logs "[WriteFile] Ini file could not open for
// writing" and changes neither memory nor the file on disk.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "store/ChainedHashTable.h"

class CIniEx {
public:
    using KeyTable = ChainedHashTable<QString>;
    using SectionTable = ChainedHashTable<KeyTable>;

    CIniEx();
    // Resets the store without writing (the owner writes first).
    virtual ~CIniEx();
    CIniEx(const CIniEx&) = delete;
    CIniEx& operator=(const CIniEx&) = delete;

    // If a file is open (path not empty), first WriteFile and ResetContent. Then
    // remembers the path and reads the file. The file is opened for reading and
    // writing together, so a file that exists but cannot be written counts as
    // missing. Returns false when it could not be opened: the store stays empty but
    // keeps the path, and a later write creates the file. Logs nothing.
    bool OpenIniFile(const QString& path);

    // Replaces the content, without writing, by what the bytes of a file hold; the
    // path is kept (fuzzing and tests read the file format without a file).
    void ReadFromBytes(const QByteArray& bytes);

    // Does nothing unless something changed since the store was reset; otherwise
    // rewrites the whole file (atomically) every time it is called: the modified flag
    // is only cleared by ResetContent. Returns false only when a write was needed and
    // failed (logged; memory and the old file stay as they were).
    bool WriteFile();

    // Exact-case lookup of section and key. Found: the stored value less everything
    // from its last ";" to its end (a value without ";" whole). Not found: def.
    QString GetValue(const QString& section, const QString& key, const QString& def = {}) const;

    // Creates the section when missing, stores the value, sets the modified flag. A
    // key that did not exist in the section before makes it call WriteFile at once;
    // replacing an existing key's value changes memory only.
    void SetValue(const QString& section, const QString& key, const QString& value);

    // Removes the section with all its keys and sets the modified flag (no write).
    void RemoveSection(const QString& section);
    bool SectionExists(const QString& section) const;

    // Empty the list, then append the names in enumeration order.
    void GetSectionNames(QStringList& names) const;
    void GetKeyNames(const QString& section, QStringList& names) const;  // nothing if missing

    // Destroys all sections, empties the path, clears the modified flag.
    void ResetContent();

    // For the owner and for tests.
    const QString& FilePath() const { return m_path; }
    bool IsModified() const { return m_modified; }
    // f(key, stored value) for every key of the section in enumeration order; the
    // value is the stored one, NOT cut at ";" (pass it through CutAtLastSemicolon).
    template <class F>
    void ForEachKey(const QString& section, F&& f) const {
        if (const KeyTable* keys = m_sections.Find(section)) keys->ForEach(f);
    }
    // Calls f(section name) in enumeration order.
    template <class F>
    void ForEachSection(F&& f) const {
        m_sections.ForEach([&](const QString& name, const KeyTable&) { f(name); });
    }
    // The bytes WriteFile would write.
    QByteArray Serialize() const;

    // The value as GetValue returns it.
    static QString CutAtLastSemicolon(const QString& stored);

private:
    void Parse(const QByteArray& bytes);

    QString m_path;
    SectionTable m_sections;
    bool m_modified = false;
};
