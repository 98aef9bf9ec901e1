/*
 * Exercises the settings store that lives on disk inside the test environment. Values round-trip,
 * including an empty one. A read that fails is logged and returns an empty string, and a write
 * that fails is logged and returns false. The program version must be four dot-separated numbers.
 */
#include <QDir>
#include <QRegularExpression>

#include "app/base/Settings.h"
#include "tests/support/TestEnv.h"

class SettingsTest : public TestEnv {};

TEST_F(SettingsTest, ValuesRoundTripAndEmptyStaysEmpty) {
    EXPECT_TRUE(Settings::Set(QStringLiteral("Language"), QStringLiteral("1036")));
    EXPECT_EQ(Settings::Get(QStringLiteral("Language")), QStringLiteral("1036"));
    EXPECT_TRUE(Settings::Set(QStringLiteral("Language"), QString()));
    EXPECT_EQ(Settings::Get(QStringLiteral("Language")), QString());
    EXPECT_TRUE(Settings::StoreDownloadFolder(QStringLiteral("/films/mine")));
    EXPECT_EQ(Settings::StoredDownloadFolder(), QStringLiteral("/films/mine"));
    // A successful set or get writes nothing to the log.
    EXPECT_TRUE(LogMessages().isEmpty());
}

TEST_F(SettingsTest, FailedReadsAreLoggedAndReadEmpty) {
    // Before any Set the key itself is missing, which logs the "get key" message. Once a key
    // exists, a missing or unreadable value logs the "get value" message instead.
    EXPECT_EQ(Settings::Get(QStringLiteral("FirstUse")), QString());  // no key yet
    EXPECT_TRUE(LogHas(QStringLiteral("Unable to get key for value from registry : FirstUse")));

    Settings::Set(QStringLiteral("Limit"), QString(260, QLatin1Char('x')));
    Settings::Set(QStringLiteral("TooLong"), QString(261, QLatin1Char('x')));
    // The read limit sits between these two lengths: 260 characters come back whole, while 261
    // read as empty and are logged.
    EXPECT_EQ(Settings::Get(QStringLiteral("Limit")).size(), 260);
    EXPECT_EQ(Settings::Get(QStringLiteral("TooLong")), QString());
    EXPECT_EQ(Settings::Get(QStringLiteral("Absent")), QString());
    EXPECT_TRUE(LogHas(QStringLiteral("Unable to get value from registry : TooLong")));
    EXPECT_TRUE(LogHas(QStringLiteral("Unable to get value from registry : Absent")));
}

TEST_F(SettingsTest, FailedWritesAreLogged) {
    // The settings file cannot be replaced: a folder stands in its place.
    QDir().mkpath(Path(QStringLiteral("config/KOVAL/registry.ini")));
    EXPECT_FALSE(Settings::Set(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_TRUE(LogHas(QStringLiteral("Unable to set value in registry : a = b")));

    // The settings folder cannot be made: a file stands in the way.
    WriteFile(Path(QStringLiteral("blocked")), "x");
    // Pointing XDG_CONFIG_HOME at a regular file makes the settings folder impossible to create.
    // That failure gives the "open key" message, not the "set value" message of the case above.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path(QStringLiteral("blocked"))));
    EXPECT_FALSE(Settings::Set(QStringLiteral("c"), QStringLiteral("d")));
    EXPECT_TRUE(LogHas(QStringLiteral("Unable to open key to set value in registry : c = d")));
}

TEST(ProgramVersion, IsTheBuildVersion) {
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"))
                    .match(Settings::ProgramVersion())
                    .hasMatch());
}
