/*
 * Runs the kovalpack executable, found through the KOVALPACK path, as a child process and checks
 * its exit codes and standard output. A full packaging run must print its key id and key and must
 * produce a header that reads back with the requested language, protection and attributes. Bad
 * command lines must exit with 2, a missing input with 1, and --help with 0 and its usage text.
 */
#include <gtest/gtest.h>

#include "platform/media/AsfHeader.h"
#include "tests/media/MediaTestSupport.h"

namespace {

struct PackRun {
    int code = -1;
    QString out;
};

// code stays -1 after a 60-second timeout or a crash. Only standard output is collected.
PackRun Kovalpack(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(KOVALPACK), args);
    PackRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return r;
}

}  // namespace

TEST(KovalpackTest, PackagesAFilmAndPrintsItsKeys) {
    REQUIRE_FILMS();
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("film.wmv"));
    // --lang 3=de-de tags stream 3 only, and both --attr values carry an explicit type.
    const PackRun r = Kovalpack(
        {QStringLiteral("--in"), mediatest::SharedFilms().encrypted.clearPath,
         QStringLiteral("--out"), out, QStringLiteral("--licence-url"),
         QStringLiteral("http://127.0.0.1:8180/licence?t=7"), QStringLiteral("--key-id"),
         QStringLiteral("film-7"), QStringLiteral("--key"),
         QStringLiteral("ffeeddccbbaa99887766554433221100"), QStringLiteral("--lang"),
         QStringLiteral("3=de-de"), QStringLiteral("--attr"), QStringLiteral("WM/Year=dword:1999"),
         QStringLiteral("--attr"), QStringLiteral("KV/Flag=bool:true")});
    ASSERT_EQ(r.code, 0) << qPrintable(r.out);
    EXPECT_EQ(r.out, QStringLiteral("key_id=film-7\nkey=ffeeddccbbaa99887766554433221100\n"));
    media::AsfHeader h;
    ASSERT_TRUE(media::ReadAsfHeader(out, h).ok());
    // Stream 2 was given no tag, so its entry is an empty string.
    EXPECT_EQ(h.AudioLanguages(), QStringList({QString(), QStringLiteral("de-de")}));
    EXPECT_EQ(h.protection.keyId, QStringLiteral("film-7"));
    EXPECT_EQ(h.protection.licenceUrl, QStringLiteral("http://127.0.0.1:8180/licence?t=7"));
    ASSERT_NE(h.Attribute(QStringLiteral("WM/Year")), nullptr);
    EXPECT_EQ(h.Attribute(QStringLiteral("WM/Year"))->type, media::AttributeType::Dword);
    EXPECT_EQ(h.Attribute(QStringLiteral("WM/Year"))->number, 1999u);
    EXPECT_EQ(h.Attribute(QStringLiteral("KV/Flag"))->type, media::AttributeType::Bool);
}

TEST(KovalpackTest, RefusesBadCommandLines) {
    const QString in = QStringLiteral("in.wmv"), out = QStringLiteral("out.wmv");
    // Each of these must be a usage error: no arguments, no --out, a four-digit key where the
    // working run passes 32 hex digits, a language for stream 0, an unknown attribute type, 70000
    // for a word, and an unknown option.
    const QList<QStringList> bad = {
        {},
        {QStringLiteral("--in"), in},
        {QStringLiteral("--in"), in, QStringLiteral("--out"), out, QStringLiteral("--key"),
         QStringLiteral("1234")},
        {QStringLiteral("--in"), in, QStringLiteral("--out"), out, QStringLiteral("--lang"),
         QStringLiteral("0=fr")},
        {QStringLiteral("--in"), in, QStringLiteral("--out"), out, QStringLiteral("--attr"),
         QStringLiteral("X=float:1.5")},
        {QStringLiteral("--in"), in, QStringLiteral("--out"), out, QStringLiteral("--attr"),
         QStringLiteral("X=word:70000")},
        {QStringLiteral("--in"), in, QStringLiteral("--out"), out, QStringLiteral("--bogus")},
    };
    for (const QStringList& args : bad)
        EXPECT_EQ(Kovalpack(args).code, 2) << qPrintable(args.join(u' '));
    // A missing input is a failure of its own, not a usage error.
    EXPECT_EQ(Kovalpack({QStringLiteral("--in"), QStringLiteral("/nonexistent.wmv"),
                         QStringLiteral("--out"), out})
                  .code,
              1);
    const PackRun help = Kovalpack({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.startsWith(QLatin1String("Usage: kovalpack"))) << qPrintable(help.out);
}
