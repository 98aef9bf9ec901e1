/*
 * Checks the registry calls: values stored by root, backslash-separated key and name, typed reads
 * with a status for each failure, names matched without case, a read length limit and key
 * deletion.
 */
#include "platform/Registry.h"
#include "tests/support/TestEnv.h"

using namespace platform::Registry;

class RegistryTest : public TestEnv {};

TEST_F(RegistryTest, StringsAndDwordsPerRoot) {
    // The empty name is the key's default value; ClassesRoot, CurrentUser and LocalMachine each
    // keep their own keys.
    const QString key = QStringLiteral("Software\\Classes\\KOVAL.CoExpose");
    ASSERT_EQ(WriteString(Root::ClassesRoot, key, QString(), QStringLiteral("CoExpose Class")),
              Status::Ok);
    ASSERT_EQ(WriteDword(Root::CurrentUser, key, QStringLiteral("Count"), 0xFFFFFFFFu), Status::Ok);

    QString s;
    uint32_t d = 0;
    EXPECT_EQ(ReadString(Root::ClassesRoot, key, QString(), s), Status::Ok);
    EXPECT_EQ(s, QStringLiteral("CoExpose Class"));
    EXPECT_EQ(ReadDword(Root::CurrentUser, key, QStringLiteral("Count"), d), Status::Ok);
    // All 32 bits of a DWORD survive the round trip.
    EXPECT_EQ(d, 0xFFFFFFFFu);
    // A string read of a DWORD value gives WrongType rather than converting it.
    EXPECT_EQ(ReadString(Root::CurrentUser, key, QStringLiteral("Count"), s), Status::WrongType);
    EXPECT_EQ(ReadString(Root::CurrentUser, key, QString(), s), Status::ValueNotFound);
    EXPECT_EQ(ReadString(Root::LocalMachine, key, QString(), s), Status::KeyNotFound);
}

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepAnyCharacter) {
    const QString key = QStringLiteral("Software\\KOVAL\\KOVAL");
    // Slashes, a backslash, a percent sequence, = and ; are all kept in the name as given.
    const QString odd = QStringLiteral("a/b\\c%2F d=e;f");
    ASSERT_EQ(WriteString(Root::CurrentUser, key, odd, QStringLiteral("v1")), Status::Ok);
    ASSERT_EQ(
        WriteString(Root::CurrentUser, key, QStringLiteral("Language"), QStringLiteral("1036")),
        Status::Ok);
    // Writing LANGUAGE finds the existing Language value and replaces its data; the name keeps its
    // first spelling, so only two names are listed.
    ASSERT_EQ(
        WriteString(Root::CurrentUser, key, QStringLiteral("LANGUAGE"), QStringLiteral("1034")),
        Status::Ok);

    QString s;
    EXPECT_EQ(ReadString(Root::CurrentUser, key, odd, s), Status::Ok);
    EXPECT_EQ(s, QStringLiteral("v1"));
    EXPECT_EQ(ReadString(Root::CurrentUser, key, QStringLiteral("language"), s), Status::Ok);
    EXPECT_EQ(s, QStringLiteral("1034"));
    QStringList names = ValueNames(Root::CurrentUser, key);
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("Language"), odd}));
}

TEST_F(RegistryTest, ReadLimitAndKeyRemoval) {
    const QString key = QStringLiteral("Software\\tavimo\\tavimoDLM");
    // A 300-character value exceeds the default read limit and gives TooLong; with a limit of 600
    // the same read succeeds.
    WriteString(Root::CurrentUser, key, QStringLiteral("v"), QString(300, QLatin1Char('z')));
    QString s;
    EXPECT_EQ(ReadString(Root::CurrentUser, key, QStringLiteral("v"), s), Status::TooLong);
    EXPECT_EQ(ReadString(Root::CurrentUser, key, QStringLiteral("v"), s, 600), Status::Ok);

    EXPECT_TRUE(KeyExists(Root::CurrentUser, QStringLiteral("Software\\tavimo")));
    // Deleting a key removes the keys below it too, and deleting a missing key gives KeyNotFound.
    EXPECT_EQ(DeleteKey(Root::CurrentUser, QStringLiteral("Software\\tavimo")), Status::Ok);
    EXPECT_FALSE(KeyExists(Root::CurrentUser, key));
    EXPECT_EQ(DeleteKey(Root::CurrentUser, key), Status::KeyNotFound);
}
