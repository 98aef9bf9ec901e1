/*
 * A test fixture that gives each test its own HOME, XDG config, data and runtime folders and
 * TMPDIR inside one temporary folder, set in the environment before the test body runs. It can
 * point the program at a partner.ini written there, and reads back the program's log from the
 * private tmp folder. TearDown clears that setting and reloads PartnerConfig, so the next test
 * starts with none.
 */
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "app/base/PartnerConfig.h"

void TestEnv::SetUp() {
    ASSERT_TRUE(m_dir.isValid());
    for (const char* sub : {"home", "config", "data", "tmp", "runtime"})
        QDir().mkpath(Path(QLatin1String(sub)));
    // The runtime folder is owner-only, as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(Path(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", QFile::encodeName(Path(QStringLiteral("home"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(Path(QStringLiteral("data"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Path(QStringLiteral("runtime"))));
    qputenv("TMPDIR", QFile::encodeName(Path(QStringLiteral("tmp"))));
}

void TestEnv::TearDown() {
    qunsetenv("KOVAL_PARTNER_INI");
    PartnerConfig::Reload();
}

void TestEnv::UsePartnerIni(const QByteArray& contents) {
    WriteFile(Path(QStringLiteral("partner.ini")), contents);
    qputenv("KOVAL_PARTNER_INI", QFile::encodeName(Path(QStringLiteral("partner.ini"))));
    // The reload comes after the variable is set, so PartnerConfig reads this file now rather than
    // what it had before.
    PartnerConfig::Reload();
}

QByteArray TestEnv::LogContents() const {
    // The log sits under tmp because TMPDIR points there.
    return ReadFile(Path(QStringLiteral("tmp/Tavagent.log")));
}

QStringList TestEnv::LogMessages() const {
    // Only a leading stamp goes: "[12:03:59] Started" becomes "Started".
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d+:\\d+:\\d+\\] "));
    QStringList out;
    for (const QByteArray& line : LogContents().split('\n')) {
        if (line.isEmpty()) continue;
        QString text = QString::fromLatin1(line);
        // Lines ending in CR LF lose the CR, so comparisons match either line ending.
        if (text.endsWith(QLatin1Char('\r'))) text.chop(1);
        out << text.remove(stamp);
    }
    return out;
}

void TestEnv::WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT in a helper returning void ends only the helper; the test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

QByteArray TestEnv::ReadFile(const QString& path) {
    QFile f(path);
    // A missing or unreadable file gives an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
