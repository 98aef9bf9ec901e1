// What the user sees when a download meets a fault, that the bytes already on
// disk survive it, and that a later start resumes and completes: one table,
// driven through the download manager with a real server and real files.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "app/base/PartnerConfig.h"
#include "platform/Http.h"
#include "store/CDM.h"
#include "store/DownloadListKeys.h"
#include "tests/support/FaultServer.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"

namespace {

// Film size in bytes. Each fault offset (150000, 200000) lies inside it, and the finished file
// must end at exactly this size.
constexpr int64_t kFilm = 600000;
using Route = FaultServer::Route;
using Fault = FaultServer::Fault;

}  // namespace

class FaultMatrixTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        UsePartnerIni(
            "[Partner]\nDomains=koval.example,koval.invalid,c.example,d.example\nDownloadHost=127."
            "0.0.1\n");
        root = Home() + QStringLiteral("/My Videos/KOVAL");
        QDir().mkpath(root);
        // The poster and subtitles are always served whole. Only the film route changes from case
        // to case.
        server.Serve("/A/poster.jpg", {.size = 20000});
        server.Serve("/A/film.smi", {.size = 3000});
    }
    void TearDown() override {
        // The manager is dropped first, so no worker is still writing into the folder when it is
        // unmounted and the server stops.
        dm.reset();
        // MNT_DETACH unmounts lazily, so files still open do not make the unmount fail.
        if (mounted) umount2(QFile::encodeName(root).constData(), MNT_DETACH);
        server.Stop();
        TestEnv::TearDown();
    }
    // A small filesystem of its own under the download folder (needs root).
    bool MountRoot(const char* options) {
        // The first call mounts a fresh tmpfs. Later calls remount it with new options, such as a
        // larger size, and keep its files.
        const bool ok = mount("tmpfs", QFile::encodeName(root).constData(), "tmpfs",
                              mounted ? MS_REMOUNT : 0, options) == 0;
        // Once any mount has succeeded, mounted stays true until the test unmounts.
        mounted = mounted || ok;
        return ok;
    }
    bool RemountReadOnly(bool readOnly) {
        // Keeps size=4m, the size the root cases mount with, and changes only the read-only flag.
        return mount("tmpfs", QFile::encodeName(root).constData(), "tmpfs",
                     MS_REMOUNT | (readOnly ? MS_RDONLY : 0), "size=4m") == 0;
    }
    void Start() {
        DownloadContext context;
        // A one-second stall timeout ends the stall case quickly, even though the server stalls
        // for 60000 ms.
        context.http.stallTimeout = std::chrono::seconds(1);
        // This host is made to fail resolution. The name-not-resolved case points the film at it.
        context.http.unresolvableHosts = {QStringLiteral("dl.koval.invalid")};
        dm = std::make_unique<CDM>(CIniDownList::Clocks{}, std::move(context));
        ASSERT_EQ(dm->Initialize(), 0);
        // Each case starts from a fresh manager. The download deleted at the end of the previous
        // case is added again here.
        ASSERT_EQ(dm->AddDownload(id), 0);
        dm->SetDownloadValue(id, listkey::Title, QStringLiteral("Film A"));
        // Slot 0 is the poster, 1 the film and 2 the subtitles. Position and Mismatch look only at
        // slot 1.
        dm->AddFile(id, 0, QString::fromStdString(server.Url("/A/poster.jpg")));
        dm->AddFile(id, 1, Film());
        dm->AddFile(id, 2, QString::fromStdString(server.Url("/A/film.smi")));
    }
    QString Film() const { return QString::fromStdString(server.Url("/A/film.wmv")); }
    // Runs the download until it completes or stops on an error; that error's code
    // (0 when it completed).
    int Run(bool resume) {
        EXPECT_EQ(dm->StartDownload(id, resume), 0);
        // Waits up to 30000 ms for the download to stop or reach 100.00 and for every worker to
        // finish, so the next check sees settled files.
        const bool ended = PumpUntil(
            [&] {
                return (!dm->IsRunning() ||
                        dm->GetDownloadValue(id, listkey::Progress) == QLatin1String("100.00")) &&
                       dm->WorkerCount() == 0;
            },
            30000);
        EXPECT_TRUE(ended);
        // Progress is tested again here because the wait may have timed out. A run that did not
        // reach 100.00 returns LastCode.
        return dm->GetDownloadValue(id, listkey::Progress) == QLatin1String("100.00")
                   ? 0
                   : dm->LastCode();
    }
    int64_t Position() const { return dm->GetFilePosition(id, 1); }
    QString FilmPath() const { return root + QStringLiteral("/Film A/film.wmv"); }
    // Offset of the first wrong byte among the first `length` of the film, -1 when none.
    int64_t Mismatch(int64_t length) const {
        QFile f(FilmPath());
        // A missing file counts as wrong from byte 0, unless no bytes were asked for.
        if (!f.open(QIODevice::ReadOnly)) return length > 0 ? 0 : -1;
        const QByteArray bytes = f.read(length);
        // A short file is wrong where it ends. For example, a 150000-byte file checked for 200000
        // bytes gives 150000.
        if (bytes.size() < length) return bytes.size();
        // The bytes are compared with the server's generated content, starting at offset 0.
        return FaultServer::FirstMismatch(0, bytes.constData(), static_cast<size_t>(length));
    }

    TestApplication app;
    FaultServer server;
    std::unique_ptr<CDM> dm;
    QString root;
    const QString id = QStringLiteral("A");
    bool mounted = false;
};

TEST_F(FaultMatrixTest, EveryFaultKeepsTheBytesAndALaterStartCompletes) {
    struct Case {
        const char* name;
        int code;                      // what the user sees (0: the run completes)
        std::function<bool()> fault;   // sets the fault up; false when it cannot here
        std::function<void()> repair;  // takes it away again
        bool needsRoot = false;
    };
    // Builds a fault step that installs route r. r is captured by value because the returned step
    // outlives this call.
    auto serve = [&](Route r) {
        return [&, r] {
            server.Serve("/A/film.wmv", r);
            return true;
        };
    };
    // Restores the film served whole and without faults.
    auto healthy = [&] { server.Serve("/A/film.wmv", {.size = kFilm}); };
    const Case cases[] = {
        {"connection reset mid-body", 10017,
         serve({.size = kFilm, .fault = Fault::Reset, .faultAt = 150000}), healthy},
        {"stall", 10019,
         serve({.size = kFilm, .fault = Fault::Stall, .faultAt = 150000, .stallMs = 60000}),
         healthy},
        {"truncated body", 10020,
         serve({.size = kFilm, .fault = Fault::Truncate, .faultAt = 150000}), healthy},
        {"wrong Content-Range size", 10020, serve({.size = kFilm, .total = "700000"}), healthy},
        {"404", 10011, serve({.status = 404}), healthy},
        {"500", 10011, serve({.status = 500}), healthy},
        {"redirect to a foreign host", 10003,
         serve({.status = 302, .location = "http://films.elsewhere.example/A/film.wmv"}), healthy},
        {"name not resolved", 10008,
         [&] {
             // Points slot 1 at the unresolvable host on the server's port. The repair puts Film()
             // back.
             dm->AddFile(
                 id, 1, QStringLiteral("http://dl.koval.invalid:%1/A/film.wmv").arg(server.Port()));
             return true;
         },
         [&] { dm->AddFile(id, 1, Film()); }},
        {"server ignoring ranges", 0,
         serve({.size = kFilm, .ranges = FaultServer::Ranges::ProbeOnly}), healthy},
        {"read-only download folder", 10013, [&] { return RemountReadOnly(true); },
         [&] { RemountReadOnly(false); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root-only cases are skipped with a note, and the rest of the table still runs.
        if (c.needsRoot && geteuid() != 0) {
            std::printf("skipped without root: %s\n", c.name);
            continue;
        }
        if (c.needsRoot) {
            // Each root case gets its own 4 MB filesystem.
            ASSERT_TRUE(MountRoot("size=4m"));
        }
        // First some bytes on disk: a run that breaks off at about 200000.
        server.Serve("/A/film.wmv", {.size = kFilm, .fault = Fault::Reset, .faultAt = 200000});
        Start();
        // The first run must stop with the same code as the connection-reset case.
        ASSERT_EQ(Run(false), 10017);
        // kept is the resume point that every later run must preserve.
        const int64_t kept = Position();
        ASSERT_GT(kept, 0);
        ASSERT_EQ(Mismatch(kept), -1);

        // Restores the healthy film before the fault. Cases whose fault leaves the route alone
        // would otherwise still get the reset from the first run.
        healthy();
        ASSERT_TRUE(c.fault());
        EXPECT_EQ(Run(true), c.code);
        // Checks only up to the smaller of kept and the new position, so a case that moved the
        // position back still has its bytes checked.
        EXPECT_EQ(Mismatch(qMin(kept, Position())), -1) << "bytes on disk were damaged";
        if (c.code != 0) {
            // A failed resume may not move the position below what the first run kept.
            EXPECT_GE(Position(), kept) << "bytes on disk were given up";
            c.repair();
            // After the repair, the same download must resume and complete.
            EXPECT_EQ(Run(true), 0);
        }
        EXPECT_EQ(Mismatch(kFilm), -1);
        EXPECT_EQ(QFileInfo(FilmPath()).size(), kFilm);
        EXPECT_EQ(Position(), kFilm);

        // The download, manager and mount are all removed, so the next case starts with no film on
        // disk.
        dm->DeleteDownload(id);
        dm.reset();
        if (mounted) {
            umount2(QFile::encodeName(root).constData(), MNT_DETACH);
            mounted = false;
        }
    }
}

TEST_F(FaultMatrixTest, FullDiskIsRefusedBeforeAnyByteAndResumesWithSpace) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem needs root";
    server.Serve("/A/film.wmv", {.size = kFilm});
    // 512k is below kFilm plus the margin, so the run must be refused before writing.
    ASSERT_TRUE(MountRoot("size=512k"));  // less than the film and its margin
    Start();
    EXPECT_EQ(Run(false), 2001);
    const QStringList log = LogMessages();
    // The refusal log line starts with the code and reports the free space.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& l) {
        return l.startsWith(QStringLiteral("*ST#2001: Free disk space available: "));
    }));
    // Refusing for lack of space creates no film file.
    EXPECT_FALSE(QFile::exists(FilmPath()));
    // Because mounted is already true, this remounts the same filesystem larger.
    ASSERT_TRUE(MountRoot("size=4m"));
    EXPECT_EQ(Run(true), 0);
    EXPECT_EQ(Mismatch(kFilm), -1);
}
