/*
 * Exercises cDownloadFile against a local HTTP server that can inject faults, covering the size
 * probe, preparation of the local file on disk, and the block-by-block transfer with resume,
 * ranges, redirects and stops. Each test builds a FakeOwner that records every callback the
 * download makes: block lengths, synchronous position reports, posted errors and size records,
 * kept in the order they arrive. The fixture serves routes through FaultServer, fills local files
 * with its byte pattern, compares them back, and builds FileInfo records with a stored size and
 * position. Calls follow the order the class needs: construct, then PrepaireDownload (which
 * probes), then DoTheDownload; GetSize probes on its own.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <limits>
#include <thread>

#include "app/base/PartnerConfig.h"
#include "app/base/Settings.h"
#include "download/cDownloadFile.h"
#include "platform/Http.h"
#include "tests/support/FaultServer.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Wait.h"

namespace {

using Route = FaultServer::Route;
using Fault = FaultServer::Fault;
using Ranges = FaultServer::Ranges;
using Strings = std::vector<std::string>;

// The download thread's side of a transfer, recorded.
class FakeOwner : public IDownloadOwner {
public:
    // One OnByteWritten call as received; when sync is false, count is a block length added to
    // written, and when sync is true it is a position to store, as Blocks and SyncCounts split
    // them.
    struct Report {
        int32_t n;
        int64_t count;
        bool sync;
    };

    // Polled by the code under test; the flag is atomic because one test sets it from a second
    // thread while a request waits.
    bool StopRequested() const override { return stop.load(); }
    QString VtiId() const override { return QStringLiteral("VTI42"); }
    bool HeaderLoaded() const override { return headerLoaded; }
    // headerAt keeps the byte count at the moment of the report, which the header test expects to
    // be 20480, five blocks of 4096.
    void ReportHeaderLoaded() override {
        headerLoaded = true;
        ++headerReports;
        headerAt = written;
    }
    void SetSpeedBase(int64_t position) override { speedBases.push_back(position); }
    void ReportCompletion() override { ++completions; }
    // A synchronous report only marks a position event and adds nothing. A non-sync report adds to
    // written, and once written reaches stopAfter the stop flag is raised, so the transfer ends
    // after that block: with stopAfter 20000 and 4096-byte blocks it stops at 20480.
    void OnByteWritten(int32_t n, int64_t count, bool sync) override {
        if (sync && stopOnSyncReport) {
            stop = true;  // the stop came first: the thread drops the report
            return;
        }
        reports.push_back({n, count, sync});
        if (sync) events.push_back("position");
        if (sync) return;
        written += count;
        writtenSoFar = written;
        if (stopAfter >= 0 && written >= stopAfter) stop = true;
    }
    // Stores a copy of each posted error so ErrorCodes and the message checks can read it after
    // the download object is gone.
    void PostAddressError(ExceptionPtr error) override { errors.push_back(*error); }
    // Each record also logs a "size" event, so the restart tests can check that the "position"
    // event came first.
    void PostSizeChanged(std::unique_ptr<FileSizeRecord> record) override {
        sizes.push_back(*record);
        events.push_back("size");
    }

    // Block lengths only, in arrival order: for a 12388-byte file, 4096, 4096, 4096 and 100.
    std::vector<int64_t> Blocks() const {
        std::vector<int64_t> out;
        for (const Report& r : reports)
            if (!r.sync) out.push_back(r.count);
        return out;
    }
    // Positions reported synchronously, in order; the last one is where the transfer started
    // writing.
    std::vector<int64_t> SyncCounts() const {
        std::vector<int64_t> out;
        for (const Report& r : reports)
            if (r.sync) out.push_back(r.count);
        return out;
    }
    std::vector<int> ErrorCodes() const {
        std::vector<int> out;
        for (const cSimpleException& e : errors) out.push_back(e.Code());
        return out;
    }

    std::atomic<bool> stop{false};
    int64_t stopAfter = -1;         // bytes after which the stop is requested
    bool stopOnSyncReport = false;  // a stop arrives as a position is to be reported
    bool headerLoaded = false;
    int headerReports = 0;
    // Stays -1 unless a header report arrives.
    int64_t headerAt = -1;
    int completions = 0;
    // Touched by the download thread; writtenSoFar mirrors it for the stopper thread in the stop
    // test.
    int64_t written = 0;
    std::atomic<int64_t> writtenSoFar{0};  // `written`, for other threads to watch
    std::vector<int64_t> speedBases;
    std::vector<Report> reports;
    std::vector<cSimpleException> errors;
    std::vector<FileSizeRecord> sizes;
    std::vector<std::string> events;  // "position" (synchronous reports) and "size", in order
};

class DownloadFileTest : public TestEnv {
protected:
    // Proxy variables are cleared so requests go straight to 127.0.0.1. The partner ini lists the
    // domains a redirect may reach, and the one-second stall time-out keeps the stall cases short.
    void SetUp() override {
        TestEnv::SetUp();
        for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(v);
        UsePartnerIni(
            "[Partner]\nDomains=koval.example,koval.invalid,c.example,d.example\n"
            "DownloadHost=127.0.0.1\n");
        context.http.stallTimeout = std::chrono::seconds(1);
        // The resolver's answer for a name nobody knows, without a lookup leaving the machine.
        context.http.unresolvableHosts = {QStringLiteral("dl.koval.invalid")};
        // Every test writes into this folder, so it is created up front; the missing-folder case
        // shows that a folder which does not exist gives 10013.
        folder = Path(QStringLiteral("films/Film"));
        QDir().mkpath(folder);
    }
    void TearDown() override {
        server.Stop();
        TestEnv::TearDown();
    }

    QString Url(const std::string& path) const { return QString::fromStdString(server.Url(path)); }
    // A size or position of -1 means nothing is stored from an earlier run, as the cases that call
    // File(addresses) alone show.
    static FileInfo File(const QStringList& addresses, int64_t size = -1, int64_t position = -1) {
        FileInfo f;
        f.n = 1;
        f.addresses = addresses;
        f.size = size;
        f.position = position;
        return f;
    }
    QString Local(const QString& name) const { return folder + QLatin1Char('/') + name; }
    // A local file of `length` bytes: the pattern up to `valid`, other bytes after it.
    void WriteLocal(const QString& name, int64_t length, int64_t valid) const {
        // Bytes past `valid` are 0xEE, so a comparison against the pattern fails there unless the
        // download rewrites them.
        QByteArray bytes(length, '\xEE');
        FaultServer::FillPattern(0, bytes.data(), static_cast<size_t>(valid));
        WriteFile(Local(name), bytes);
    }
    // Compares the first `length` bytes of the local file with the server's pattern; the tests
    // expect -1 when all of them match.
    int64_t Mismatch(const QString& name, int64_t length) const {
        return FaultServer::FileMismatch(QFile::encodeName(Local(name)).toStdString(), length);
    }
    int64_t Length(const QString& name) const { return QFileInfo(Local(name)).size(); }

    // Runs f and returns the cSimpleException it throws; if nothing is thrown, it records a test
    // failure and returns one with code -1 so the caller's checks still run.
    template <typename F>
    static cSimpleException Thrown(F&& f) {
        try {
            f();
        } catch (const cSimpleException& e) {
            return e;
        }
        ADD_FAILURE() << "no error was thrown";
        return cSimpleException(-1, QString());
    }

    // Serve replaces a route, so a test can let the probe meet a healthy route and then fault the
    // download.
    FaultServer server;
    // What the transfers reach: a short stall time-out and a name nobody knows.
    DownloadContext context;
    QString folder;
};

}  // namespace

// ---- probe -------------------------------------------------------------------

TEST_F(DownloadFileTest, ProbeSendsItsHeadersAndReadsTheSize) {
    // With a 12345-byte route, GetSize needs a single request: the one-byte probe.
    server.Serve("/f/film.wmv", Route{.size = 12345});
    FakeOwner owner;
    FileInfo file = File({Url("/f/film.wmv")});
    cDownloadFile d(owner, file, folder, false, context);
    EXPECT_EQ(d.GetSize(), 12345);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The probe asks only for the first byte; the size comes from the total in the answer.
    EXPECT_EQ(requests[0].Header("range"), "bytes=0-0");
    EXPECT_EQ(requests[0].Header("user-agent"),
              "Tavimo-KOVAL_" + Settings::ProgramVersion().toStdString());
    // No Accept header is sent at all.
    EXPECT_EQ(requests[0].headers.count("accept"), 0u);
    EXPECT_TRUE(
        LogHas(QStringLiteral("*File : %1 Alternative 0 : Status : 206").arg(Url("/f/film.wmv"))));
    EXPECT_TRUE(LogHas(QStringLiteral("**Content-Length: 12345")));
}

TEST_F(DownloadFileTest, ProbeSizeComesFromContentRange) {
    // Negative totals are read as unsigned 32-bit numbers: -2147483648 + 2^32 = 2147483648 and -1
    // + 2^32 = 4294967295, and a warning is logged for each.
    const struct {
        const char* name;
        Route route;
        int64_t size;
        const char* warning;
        int code = 0;  // not 0: the probe of the film fails with this code
    } cases[] = {
        {"range served", Route{.size = 5000}, 5000, nullptr},
        // A server without ranges: the length of its whole answer is the size.
        {"200 without Content-Range", Route{.size = 5000, .ranges = Ranges::Ignore}, 5000,
         "**Warning: Range ignored by the server, the whole file is fetched"},
        {"size above 2 GiB as a negative 32-bit number", Route{.size = 10, .total = "-2147483648"},
         2147483648LL, "**Warning: Negative size : Content-Range: bytes 0-0/-2147483648"},
        {"minus one", Route{.size = 10, .total = "-1"}, 4294967295LL,
         "**Warning: Negative size : Content-Range: bytes 0-0/-1"},
        // Too many digits saturate instead of wrapping round to a small size.
        {"twenty digits", Route{.size = 10, .total = "99999999999999999999"},
         std::numeric_limits<int64_t>::max(), nullptr},
        // A film of unknown size would otherwise count as complete with no byte.
        {"no number", Route{.size = 10, .total = "*"}, 0, nullptr, 10011},
    };
    // Each case replaces the route and uses a fresh owner and object, so no probe result carries
    // over.
    for (const auto& c : cases) {
        server.Serve("/film.wmv", c.route);
        FakeOwner owner;
        FileInfo file = File({Url("/film.wmv")});
        cDownloadFile d(owner, file, folder, false, context);
        // A total of "*" has no number, so the probe fails instead of returning 0.
        if (c.code != 0) {
            try {
                d.GetSize();
                ADD_FAILURE() << c.name;
            } catch (const cSimpleException& e) {
                EXPECT_EQ(e.Code(), c.code) << c.name;
            }
            continue;
        }
        EXPECT_EQ(d.GetSize(), c.size) << c.name;
        if (c.warning) {
            EXPECT_TRUE(LogHas(QLatin1String(c.warning))) << c.name;
        }
        // Every accepted size, including the saturated one, is logged as the Content-Length.
        EXPECT_TRUE(LogHas(QStringLiteral("**Content-Length: %1").arg(c.size))) << c.name;
    }
}

TEST_F(DownloadFileTest, FilmOfAServerWithoutRangesIsFetchedWholeFromByteZero) {
    // Ranges::Ignore answers with the whole body even to the probe, so the probe's size is the
    // full 300000.
    server.Serve("/film.wmv", Route{.size = 300000, .ranges = Ranges::Ignore});
    FakeOwner owner;
    FileInfo file = File({Url("/film.wmv")});
    cDownloadFile d(owner, file, folder, false, context);
    ASSERT_EQ(d.PrepaireDownload(), 1);
    EXPECT_EQ(file.size, 300000);
    // Requests are cleared so the one request counted below is the download's.
    server.ClearRequests();
    EXPECT_EQ(d.DoTheDownload(), 1);
    EXPECT_EQ(file.position, 300000);
    EXPECT_EQ(FaultServer::FileMismatch(Local(QStringLiteral("film.wmv")).toStdString(), 300000),
              -1);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Because the probe found no range support, the download asks for the whole file without any
    // Range header.
    EXPECT_EQ(requests[0].headers.count("range"), 0u);
}

TEST_F(DownloadFileTest, ProbeFailuresOfTheFilmCarryTheirCodes) {
    // This host is listed as unresolvable in the context, so the failure comes from the resolver
    // without a lookup on the network.
    const std::string unresolved =
        "http://dl.koval.invalid:" + std::to_string(server.Port()) + "/film.wmv";
    const struct {
        const char* name;
        Route route;
        std::string url;
        int code;
        const char* message;  // null: "CInternetException: " and the library's text
    } cases[] = {
        {"404", Route{.status = 404}, "", 10011, "CHttpFile: Status 404"},
        {"500", Route{.status = 500}, "", 10011, "CHttpFile: Status 500"},
        {"reset", Route{.size = 100, .fault = Fault::Reset, .faultAt = -1}, "", 10007, nullptr},
        {"stall", Route{.size = 100, .fault = Fault::Stall, .faultAt = -1}, "", 10009, nullptr},
        {"name not resolved", Route{.size = 100}, unresolved, 10008, nullptr},
    };
    // With a single address, each probe failure is thrown and not posted, as the empty error list
    // checks.
    for (const auto& c : cases) {
        server.Serve("/film.wmv", c.route);
        FakeOwner owner;
        FileInfo file = File({c.url.empty() ? Url("/film.wmv") : QString::fromStdString(c.url)});
        cDownloadFile d(owner, file, folder, false, context);
        const cSimpleException e = Thrown([&] { d.GetSize(); });
        EXPECT_EQ(e.Code(), c.code) << c.name;
        if (c.message) {
            EXPECT_EQ(e.Message(), QLatin1String(c.message)) << c.name;
        } else {
            // Library failures keep a prefix plus the library's own text, so only the prefix and a
            // non-empty remainder are checked.
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("CInternetException: ")) &&
                        e.Message().size() > 20)
                << c.name << ": " << e.Message().toStdString();
        }
        EXPECT_TRUE(owner.errors.empty()) << c.name;
    }
}

TEST_F(DownloadFileTest, FilmWhoseEveryAddressFailsThrowsTheLastAndPostsTheOthers) {
    server.Serve("/a/film.wmv", Route{.status = 404});
    server.Serve("/b/film.wmv", Route{.status = 500});
    server.Serve("/c/film.wmv", Route{.status = 404});
    FakeOwner owner;
    FileInfo file = File({Url("/a/film.wmv"), Url("/b/film.wmv"), Url("/c/film.wmv")});
    // The probe walks the three addresses in the given order.
    cDownloadFile d(owner, file, folder, true, context);

    // PrepaireDownload probes first; the last failure (404 from /c) is thrown and the two before
    // it are posted in order.
    const cSimpleException e = Thrown([&] { d.PrepaireDownload(); });
    EXPECT_EQ(e.Code(), 10011);
    EXPECT_EQ(e.Message(), QStringLiteral("CHttpFile: Status 404"));
    ASSERT_EQ(owner.errors.size(), 2u);
    EXPECT_EQ(owner.errors[0].Message(), QStringLiteral("CHttpFile: Status 404"));
    EXPECT_EQ(owner.errors[1].Message(), QStringLiteral("CHttpFile: Status 500"));
    std::vector<std::string> order;
    for (const auto& r : server.Requests()) order.push_back(r.target);
    EXPECT_EQ(order, Strings({"/a/film.wmv", "/b/film.wmv", "/c/film.wmv"}));
    // Each probe's log line carries its alternative index 0, 1 or 2 with its status.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(LogHas(QStringLiteral("*File : %1 Alternative %2 : Status : %3")
                               .arg(file.addresses[i])
                               .arg(i)
                               .arg(i == 1 ? 500 : 404)));
    // The session went with the failed probe.
    EXPECT_EQ(d.DoTheDownload(), 0);
    // DoTheDownload returned 0 and sent no request, so the count stays at the three probes.
    EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(DownloadFileTest, SubtitleWhoseAddressesAllFailIsIgnored) {
    server.Serve("/a/film_SMI.smi", Route{.status = 404});
    server.Serve("/b/film_SMI.smi", Route{.status = 500});
    const QStringList addresses = {Url("/a/film_SMI.smi"), Url("/b/film_SMI.smi")};
    {
        // Never probed before: the size becomes 0 and there is nothing to fetch.
        FakeOwner owner;
        FileInfo file = File(addresses);
        cDownloadFile d(owner, file, folder, true, context);
        // The _SMI.smi name is not a film, so failed probes do not throw. The last error is logged
        // as ignored, the earlier one is posted, and a size record of 0 is posted.
        EXPECT_EQ(d.PrepaireDownload(), 0);
        EXPECT_EQ(file.size, 0);
        EXPECT_TRUE(LogHas(QStringLiteral("**Ignored : #10011 CHttpFile: Status 500")));
        EXPECT_EQ(owner.ErrorCodes(), std::vector<int>({10011}));
        ASSERT_EQ(owner.sizes.size(), 1u);
        EXPECT_EQ(owner.sizes[0].size, 0);
        // With size 0 there is nothing to fetch, so the download counts as done.
        EXPECT_EQ(d.DoTheDownload(), 1);
    }
    {
        // Size stored by an earlier run: prepared, but without a session nothing is fetched.
        FakeOwner owner;
        FileInfo file = File(addresses, 5000, 0);
        cDownloadFile d(owner, file, folder, true, context);
        // The stored size lets preparation expand the local file to 5000 bytes even though every
        // probe failed.
        EXPECT_EQ(d.PrepaireDownload(), 1);
        EXPECT_EQ(Length(QStringLiteral("film_SMI.smi")), 5000);
        server.ClearRequests();
        // No session survived the failed probes, so it returns 0 without a request.
        EXPECT_EQ(d.DoTheDownload(), 0);
        EXPECT_TRUE(server.Requests().empty());
    }
}

// ---- preparation -------------------------------------------------------------

TEST_F(DownloadFileTest, DifferentRemoteSizeRestartsTheFile) {
    server.Serve("/film.wmv", Route{.size = 10000});
    // In every case the local file ends at the remote size, 10000, whether it was missing, shorter
    // (999) or longer (20000).
    const struct {
        const char* name;
        int64_t storedSize, storedPosition, localLength;
        bool restart;
        int64_t position;
    } cases[] = {
        {"never stored", -1, -1, -1, true, 0},
        {"size changed", 999, 4096, 999, true, 0},
        {"same size, longer local file", 10000, 8192, 20000, false, 8192},
    };
    for (const auto& c : cases) {
        // The local file is removed and rewritten so no case sees another's file.
        QFile::remove(Local(QStringLiteral("film.wmv")));
        if (c.localLength >= 0) WriteLocal(QStringLiteral("film.wmv"), c.localLength, 0);
        FakeOwner owner;
        FileInfo file = File({Url("/film.wmv")}, c.storedSize, c.storedPosition);
        cDownloadFile d(owner, file, folder, true, context);
        EXPECT_EQ(d.PrepaireDownload(), 1) << c.name;
        EXPECT_EQ(file.size, 10000) << c.name;
        EXPECT_EQ(file.position, c.position) << c.name;
        EXPECT_EQ(Length(QStringLiteral("film.wmv")), 10000) << c.name;
        if (c.restart) {
            ASSERT_EQ(owner.sizes.size(), 1u) << c.name;
            EXPECT_EQ(owner.sizes[0].vtiId, QStringLiteral("VTI42"));
            EXPECT_EQ(owner.sizes[0].n, 1);
            EXPECT_EQ(owner.sizes[0].size, 10000);
            ASSERT_FALSE(owner.reports.empty());
            // The restart first reports position 0 synchronously.
            EXPECT_TRUE(owner.reports[0].sync && owner.reports[0].count == 0) << c.name;
            // The restart at 0 reaches the list before the new size: another run of
            // the download reading the list meanwhile never finds the new size without
            // a position (and takes the file for complete).
            EXPECT_EQ(owner.events[0], "position") << c.name;
        } else {
            // With the same size, the stored position 8192 stands and no size record is posted.
            EXPECT_TRUE(owner.sizes.empty()) << c.name;
        }
    }
    // Two of the three cases restart, so the message is logged twice.
    EXPECT_EQ(LogMessages().count(QStringLiteral(
                  "Different size found for the remote file ! The transfer will restart.")),
              2);
}

TEST_F(DownloadFileTest, DiskCheckNeedsMoreThanATenthOfTheFileToSpare) {
    server.Serve("/film.wmv", Route{.size = 10000});
    // The amount needed is the size minus the local length, and free space must exceed that plus a
    // tenth of the 10000-byte file. So 10000 + 1000 = 11000 fails and 11001 passes; with 4000
    // bytes local, 6000 + 1000 = 7000 fails and 7001 passes.
    const struct {
        int64_t localLength, free;
        bool passes;
    } cases[] = {
        {-1, 11000, false},                       // needed 10000, margin 1000 exactly
        {-1, 11001, true},  {4000, 7000, false},  // needed 6000
        {4000, 7001, true}, {10000, 0, true},     // complete length: no check
    };
    for (const auto& c : cases) {
        QFile::remove(Local(QStringLiteral("film.wmv")));
        if (c.localLength >= 0) WriteLocal(QStringLiteral("film.wmv"), c.localLength, 0);
        QString asked;
        // The lambda records which path was asked about, so the test can check it is the download
        // folder.
        context.freeSpace = [&](const QString& f) {
            asked = f;
            return c.free;
        };
        FakeOwner owner;
        FileInfo file = File({Url("/film.wmv")}, 10000, 0);
        cDownloadFile d(owner, file, folder, true, context);
        if (c.passes) {
            EXPECT_EQ(d.PrepaireDownload(), 1) << c.free;
            continue;
        }
        const cSimpleException e = Thrown([&] { d.PrepaireDownload(); });
        // Code 2001 comes with the free and needed counts in its message.
        EXPECT_EQ(e.Code(), 2001);
        EXPECT_EQ(e.Message(), QStringLiteral("Free disk space available: %1 / %2 needed")
                                   .arg(c.free)
                                   .arg(10000 - std::max<int64_t>(c.localLength, 0)));
        EXPECT_EQ(asked, folder);
    }
}

TEST_F(DownloadFileTest, LocalFileWithoutStoredPositionCountsAsComplete) {
    server.Serve("/film.wmv", Route{.size = 10000});
    WriteLocal(QStringLiteral("film.wmv"), 10000, 10000);
    FakeOwner owner;
    // A size is stored but the position is -1, and the local file is complete and holds the
    // pattern.
    FileInfo file = File({Url("/film.wmv")}, 10000, -1);
    cDownloadFile d(owner, file, folder, true, context);
    EXPECT_EQ(d.PrepaireDownload(), 1);
    EXPECT_TRUE(LogHas(QStringLiteral("Position not in ini file !")));
    // Without a stored position, a full-length local file is taken as complete: the position
    // becomes 10000 and completion is reported once.
    EXPECT_EQ(file.position, 10000);
    EXPECT_EQ(owner.completions, 1);
    EXPECT_EQ(owner.SyncCounts(), std::vector<int64_t>({0}));
    EXPECT_EQ(d.DoTheDownload(), 1);
    // Only the probe reached the server.
    EXPECT_EQ(server.RangesOf("/film.wmv"), Strings({"bytes=0-0"}));
}

TEST_F(DownloadFileTest, UnsafeLocalNamesAreRefusedBeforeAnyRequest) {
    // These addresses end in an empty segment, ".", ".." or a backslash path, and the last case
    // has an empty folder; none yields a usable local name.
    const struct {
        QString address;
        QString folder;
    } cases[] = {
        {Url("/films/"), folder},
        {Url("/films/."), folder},
        {Url("/films/.."), folder},
        {Url("/films/..\\..\\film.wmv"), folder},
        {Url("/films/film.wmv"), QString()},
    };
    for (const auto& c : cases) {
        FakeOwner owner;
        FileInfo file = File({c.address});
        cDownloadFile d(owner, file, c.folder, false, context);
        const cSimpleException e = Thrown([&] { d.PrepaireDownload(); });
        EXPECT_EQ(e.Code(), 10013) << c.address.toStdString();
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Refused local file name \"")))
            << e.Message().toStdString();
    }
    // Each refusal comes before the probe, so the server saw nothing.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadFileTest, LocalFileFailuresGive10013) {
    server.Serve("/film.wmv", Route{.size = 10000});
    {
        // In a folder that does not exist, creating the file for expansion fails, and the system's
        // text is appended.
        const QString missing = Path(QStringLiteral("no/such/folder"));
        FakeOwner owner;
        FileInfo file = File({Url("/film.wmv")});
        cDownloadFile d(owner, file, missing, false, context);
        const cSimpleException e = Thrown([&] { d.PrepaireDownload(); });
        EXPECT_EQ(e.Code(), 10013);
        EXPECT_EQ(e.Message(), QStringLiteral("Can not create local file for expansion : ") +
                                   missing +
                                   QStringLiteral("/film.wmv (No such file or directory)"));
    }
    {
        // A directory in the file's place, with a size stored, makes opening for expansion fail.
        QDir().mkpath(Local(QStringLiteral("film.wmv")));
        FakeOwner owner;
        FileInfo file = File({Url("/film.wmv")}, 10000, 0);
        cDownloadFile d(owner, file, folder, false, context);
        const cSimpleException e = Thrown([&] { d.PrepaireDownload(); });
        EXPECT_EQ(e.Code(), 10013);
        EXPECT_EQ(e.Message(), QStringLiteral("Can not open local file to expand : ") +
                                   Local(QStringLiteral("film.wmv")) +
                                   QStringLiteral(" (Is a directory)"));
        // Removed so the third case can create the file.
        QDir().rmdir(Local(QStringLiteral("film.wmv")));
    }
    {
        FakeOwner owner;
        FileInfo file = File({Url("/film.wmv")});
        cDownloadFile d(owner, file, folder, false, context);
        ASSERT_EQ(d.PrepaireDownload(), 1);
        // Deleted between preparation and download; the download does not recreate it and fails
        // with 10013.
        QFile::remove(Local(QStringLiteral("film.wmv")));
        const cSimpleException e = Thrown([&] { d.DoTheDownload(); });
        EXPECT_EQ(e.Code(), 10013);
        EXPECT_EQ(e.Message(), QStringLiteral("Can not open local file to write : ") +
                                   Local(QStringLiteral("film.wmv")) +
                                   QStringLiteral(" (No such file or directory)"));
    }
}

TEST_F(DownloadFileTest, FileThatCannotBeInflatedIsLoggedAndPrepared) {
    // A total far beyond any disk; freeSpace reports the largest value, so the disk check passes
    // and only the expansion fails.
    server.Serve("/film.wmv", Route{.size = 10, .total = "4000000000000000000"});
    context.freeSpace = [](const QString&) { return std::numeric_limits<int64_t>::max(); };
    FakeOwner owner;
    FileInfo file = File({Url("/film.wmv")});
    cDownloadFile d(owner, file, folder, false, context);
    // Failing to inflate is only logged, and preparation still returns 1.
    EXPECT_EQ(d.PrepaireDownload(), 1);
    EXPECT_TRUE(LogHas(QStringLiteral("Could not inflate file !")));
}

// ---- download ------------------------------------------------------------------

TEST_F(DownloadFileTest, WritesBlocksAtTheirOffsetsOverOneConnection) {
    // 12388 = 3 × 4096 + 100, which gives three full blocks and a 100-byte tail.
    server.Serve("/film.wmv", Route{.size = 12388});
    FakeOwner owner;
    FileInfo file = File({Url("/film.wmv")});
    cDownloadFile d(owner, file, folder, false, context);
    ASSERT_EQ(d.PrepaireDownload(), 1);
    EXPECT_EQ(d.DoTheDownload(), 1);

    EXPECT_EQ(file.position, 12388);
    EXPECT_EQ(Mismatch(QStringLiteral("film.wmv"), 12388), -1);
    EXPECT_EQ(Length(QStringLiteral("film.wmv")), 12388);
    EXPECT_EQ(owner.Blocks(), std::vector<int64_t>({4096, 4096, 4096, 100}));
    // The speed base is set once, at the start position 0.
    EXPECT_EQ(owner.speedBases, std::vector<int64_t>({0}));
    // After the probe's 0-0, the download range runs from 0 to the size itself, 12388.
    EXPECT_EQ(server.RangesOf("/film.wmv"), Strings({"bytes=0-0", "bytes=0-12388"}));
    const auto requests = server.Requests();
    // Probe and download share one connection and send the same User-Agent.
    EXPECT_EQ(requests[1].connection, requests[0].connection);
    EXPECT_EQ(requests[1].Header("user-agent"), requests[0].Header("user-agent"));
}

TEST_F(DownloadFileTest, ResumesOnlyAtABlockBoundary) {
    server.Serve("/film.wmv", Route{.size = 20000});
    // Resuming needs a stored position that is a multiple of 4096: 8192 = 2 × 4096 resumes, while
    // 10000 does not and restarts at 0.
    const struct {
        const char* name;
        bool resume;
        int64_t position;
        const char* range;  // null: nothing fetched
    } cases[] = {
        {"resume at 8192", true, 8192, "bytes=8192-20000"},
        {"10000 is not a block boundary", true, 10000, "bytes=0-20000"},
        {"fresh start ignores the position", false, 8192, "bytes=0-20000"},
        {"already complete", true, 20000, nullptr},
    };
    for (const auto& c : cases) {
        // Each case starts from a 20000-byte local file that holds the pattern up to 8192 only.
        WriteLocal(QStringLiteral("film.wmv"), 20000, 8192);
        server.ClearRequests();
        FakeOwner owner;
        FileInfo file = File({Url("/film.wmv")}, 20000, c.position);
        cDownloadFile d(owner, file, folder, c.resume, context);
        ASSERT_EQ(d.PrepaireDownload(), 1) << c.name;
        EXPECT_EQ(d.DoTheDownload(), 1) << c.name;
        EXPECT_EQ(file.position, 20000) << c.name;
        Strings expected = {"bytes=0-0"};
        if (c.range) expected.push_back(c.range);
        EXPECT_EQ(server.RangesOf("/film.wmv"), expected) << c.name;
        if (!c.range) continue;
        EXPECT_EQ(Mismatch(QStringLiteral("film.wmv"), 20000), -1) << c.name;
        // Only the 8192 resume starts above 0; the speed base and the last synchronous report both
        // show where writing began.
        const int64_t start = c.resume && c.position == 8192 ? 8192 : 0;
        EXPECT_EQ(owner.speedBases, std::vector<int64_t>({start})) << c.name;
        EXPECT_EQ(owner.SyncCounts().back(), start) << c.name;
    }
}

TEST_F(DownloadFileTest, LargeFilesAreFetchedInHundredMiBRanges) {
    // 104857600 is 100 × 1048576 bytes, which fits one range exactly; one byte more needs a second
    // range starting at 104857600.
    const struct {
        int64_t size;
        Strings ranges;
    } cases[] = {
        {104857600, {"bytes=0-0", "bytes=0-104857599"}},
        {104857601, {"bytes=0-0", "bytes=0-104857599", "bytes=104857600-104857601"}},
    };
    for (const auto& c : cases) {
        server.Serve("/film.wmv", Route{.size = c.size});
        server.ClearRequests();
        QFile::remove(Local(QStringLiteral("film.wmv")));
        FakeOwner owner;
        FileInfo file = File({Url("/film.wmv")});
        cDownloadFile d(owner, file, folder, false, context);
        ASSERT_EQ(d.PrepaireDownload(), 1);
        EXPECT_EQ(d.DoTheDownload(), 1);
        EXPECT_EQ(server.RangesOf("/film.wmv"), c.ranges) << c.size;
        EXPECT_EQ(Mismatch(QStringLiteral("film.wmv"), c.size), -1) << c.size;
        // The owner is told about every byte once across the ranges.
        EXPECT_EQ(owner.written, c.size);
        // Every range goes over the probe's connection.
        for (const auto& r : server.Requests())
            EXPECT_EQ(r.connection, server.Requests()[0].connection) << "connection reused";
    }
}

TEST_F(DownloadFileTest, HeaderIsReportedOnceAfter20480BytesOfAFilm) {
    const struct {
        const char* name;
        bool film;
    } cases[] = {{"film.wmv", true}, {"FILM.WMV", true}, {"film_SMI.smi", false}};
    // Names are matched without regard to case, so FILM.WMV counts as a film; the subtitle does
    // not.
    for (const auto& c : cases) {
        const std::string path = std::string("/") + c.name;
        server.Serve(path, Route{.size = 50000});
        FakeOwner owner;
        FileInfo file = File({Url(path)});
        cDownloadFile d(owner, file, folder, false, context);
        ASSERT_EQ(d.PrepaireDownload(), 1);
        EXPECT_EQ(d.DoTheDownload(), 1);
        EXPECT_EQ(owner.headerReports, c.film ? 1 : 0) << c.name;
        if (c.film) {
            // 20480 = 5 × 4096, so the report comes right after the fifth block.
            EXPECT_EQ(owner.headerAt, 20480) << c.name;
        }
    }
    // One log line for each of the two films.
    EXPECT_EQ(LogMessages().count(QStringLiteral("*Header Loaded vti_id:VTI42")), 2);
}

TEST_F(DownloadFileTest, LimitAndStopEndTheTransferBetweenBlocks) {
    server.Serve("/film.wmv", Route{.size = 200000});
    {
        FakeOwner owner;
        FileInfo file = File({Url("/film.wmv")});
        cDownloadFile d(owner, file, folder, false, context);
        ASSERT_EQ(d.PrepaireDownload(), 1);
        // 51200 is 12.5 blocks; the thirteenth block crosses it, so the file ends at 13 × 4096 =
        // 53248.
        EXPECT_EQ(d.DoTheDownload(51200), 1);
        EXPECT_EQ(file.position, 53248);  // the block that passes the limit is the last
        EXPECT_EQ(Mismatch(QStringLiteral("film.wmv"), 53248), -1);
    }
    {
        FakeOwner owner;
        // The fake raises the stop once written reaches 20000, which happens at the end of the
        // fifth block, 20480.
        owner.stopAfter = 20000;
        FileInfo file = File({Url("/film.wmv")});
        cDownloadFile d(owner, file, folder, false, context);
        ASSERT_EQ(d.PrepaireDownload(), 1);
        // A stop returns 0 and posts no error.
        EXPECT_EQ(d.DoTheDownload(), 0);
        EXPECT_EQ(file.position, 20480);
        EXPECT_TRUE(owner.errors.empty());
        server.ClearRequests();
        EXPECT_EQ(d.DoTheDownload(), 0);  // stop already requested: nothing is asked
        // Preparation also returns 0 once the stop is set.
        EXPECT_EQ(d.PrepaireDownload(), 0);
        EXPECT_TRUE(server.Requests().empty());
    }
    {
        // A stop while the server sends nothing ends the request before the stall
        // time-out would.
        context.http.stallTimeout = std::chrono::seconds(10);
        FakeOwner owner;
        FileInfo file = File({Url("/film.wmv")});
        cDownloadFile d(owner, file, folder, false, context);
        ASSERT_EQ(d.PrepaireDownload(), 1);
        // The route is faulted after the probe, so the probe succeeds and the download stalls
        // after two blocks, 8192 bytes.
        server.Serve("/film.wmv", Route{.size = 200000, .fault = Fault::Stall, .faultAt = 8192});
        // The stop comes once the bytes before the stall are written, while the
        // request waits for more.
        std::thread stopper([&] {
            // Polls writtenSoFar, the atomic copy, because written belongs to the download thread.
            WaitUntil([&] { return owner.writtenSoFar.load() >= 8192; }, 30000);
            owner.stop = true;
        });
        int result = -1;
        try {
            result = d.DoTheDownload();
        } catch (const cSimpleException& e) {
            ADD_FAILURE() << e.Message().toStdString();
        }
        // Joined before the checks so the thread never outlives owner.
        stopper.join();
        // No exception escapes, and the position stays at the last written block, 8192.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(file.position, 8192);
    }
}

TEST_F(DownloadFileTest, DownloadFailuresCarryTheirCodes) {
    const QString path = Local(QStringLiteral("film.wmv"));
    // A fault at byte 10000 leaves the position at the last whole block, 8192 = 2 × 4096. A
    // 12000-byte answer, 8192 plus 3808, keeps 8192 too. Status failures write nothing, so the
    // position stays 0.
    const struct {
        const char* name;
        Route route;
        int code;
        QString message;  // empty: "CInternetException: " and the library's text
        int64_t position;
    } cases[] = {
        {"reset", Route{.size = 30000, .fault = Fault::Reset, .faultAt = 10000}, 10017, {}, 8192},
        {"stall", Route{.size = 30000, .fault = Fault::Stall, .faultAt = 10000}, 10019, {}, 8192},
        {"truncated", Route{.size = 30000, .fault = Fault::Truncate, .faultAt = 10000}, 10020,
         QStringLiteral("Failed to read the entire file : ") + path, 8192},
        {"shorter than probed", Route{.size = 12000}, 10020,
         QStringLiteral("Failed to read the entire file : ") + path, 8192},
        {"404", Route{.status = 404}, 10011, QStringLiteral("HTTP code 404: ") + Url("/film.wmv"),
         0},
        {"500", Route{.status = 500}, 10011, QStringLiteral("HTTP code 500: ") + Url("/film.wmv"),
         0},
    };
    for (const auto& c : cases) {
        // Each case probes a healthy 30000-byte route, then swaps in the faulty one for the
        // download.
        server.Serve("/film.wmv", Route{.size = 30000});
        FakeOwner owner;
        FileInfo file = File({Url("/film.wmv")});
        cDownloadFile d(owner, file, folder, false, context);
        ASSERT_EQ(d.PrepaireDownload(), 1);
        server.Serve("/film.wmv", c.route);
        const cSimpleException e = Thrown([&] { d.DoTheDownload(); });
        EXPECT_EQ(e.Code(), c.code) << c.name;
        if (c.message.isEmpty()) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("CInternetException: ")) &&
                        e.Message().size() > 20)
                << c.name << ": " << e.Message().toStdString();
        } else {
            EXPECT_EQ(e.Message(), c.message) << c.name;
        }
        EXPECT_EQ(file.position, c.position) << c.name;
        // In every case, the bytes up to the kept position match the pattern.
        EXPECT_EQ(Mismatch(QStringLiteral("film.wmv"), file.position), -1) << c.name;
    }
}

TEST_F(DownloadFileTest, BrokenTransferResumesAtItsLastWholeBlock) {
    // faultTimes 1: only the first download request is reset, as the later successful resume
    // shows.
    server.Serve("/film.wmv",
                 Route{.size = 30000, .fault = Fault::Reset, .faultAt = 10000, .faultTimes = 1});
    FakeOwner owner;
    // owner and file outlive the first object, so the second starts from the position the first
    // stored.
    FileInfo file = File({Url("/film.wmv")});
    {
        cDownloadFile d(owner, file, folder, false, context);
        ASSERT_EQ(d.PrepaireDownload(), 1);
        EXPECT_EQ(Thrown([&] { d.DoTheDownload(); }).Code(), 10017);
    }
    EXPECT_EQ(file.position, 8192);
    // With resume true, the second object continues from 8192.
    cDownloadFile again(owner, file, folder, true, context);
    ASSERT_EQ(again.PrepaireDownload(), 1);
    EXPECT_EQ(again.DoTheDownload(), 1);
    EXPECT_EQ(server.RangesOf("/film.wmv").back(), "bytes=8192-30000");
    EXPECT_EQ(Mismatch(QStringLiteral("film.wmv"), 30000), -1);
}

TEST_F(DownloadFileTest, DownloadTriesTheAlternativesInOrder) {
    {
        // Every address fails: the last error is thrown, the others posted.
        server.Serve("/a/film.wmv", Route{.size = 30000});
        server.Serve("/b/film.wmv", Route{.size = 30000});
        FakeOwner owner;
        FileInfo file = File({Url("/a/film.wmv"), Url("/b/film.wmv")});
        // Both addresses answer the probe; afterwards /a resets partway and /b answers 404.
        cDownloadFile d(owner, file, folder, true, context);
        ASSERT_EQ(d.PrepaireDownload(), 1);
        server.Serve("/a/film.wmv", Route{.size = 30000, .fault = Fault::Reset, .faultAt = 10000});
        server.Serve("/b/film.wmv", Route{.status = 404});
        const cSimpleException e = Thrown([&] { d.DoTheDownload(); });
        EXPECT_EQ(e.Code(), 10011);
        EXPECT_EQ(e.Message(), QStringLiteral("HTTP code 404: ") + Url("/b/film.wmv"));
        // Only /a's reset is posted; /b's 404, being last, is thrown.
        EXPECT_EQ(owner.ErrorCodes(), std::vector<int>({10017}));
    }
    {
        // The second address completes the file after the first failed.
        server.Serve("/a/film.wmv", Route{.size = 30000});
        FakeOwner owner;
        FileInfo file = File({Url("/a/film.wmv"), Url("/b/film.wmv")});
        cDownloadFile d(owner, file, folder, false, context);
        ASSERT_EQ(d.PrepaireDownload(), 1);
        // /a fails with 500 before writing and /b completes the file, so only /a's error is
        // posted.
        server.Serve("/a/film.wmv", Route{.status = 500});
        server.Serve("/b/film.wmv", Route{.size = 30000});
        EXPECT_EQ(d.DoTheDownload(), 1);
        ASSERT_EQ(owner.errors.size(), 1u);
        EXPECT_EQ(owner.errors[0].Message(),
                  QStringLiteral("HTTP code 500: ") + Url("/a/film.wmv"));
        EXPECT_EQ(Mismatch(QStringLiteral("film.wmv"), 30000), -1);
    }
}

TEST_F(DownloadFileTest, ServerIgnoringTheRangeIsWrittenFromByteZero) {
    // ProbeOnly honours the probe's range but answers the download with the whole file.
    server.Serve("/film.wmv", Route{.size = 20000, .ranges = Ranges::ProbeOnly});
    WriteLocal(QStringLiteral("film.wmv"), 20000, 0);  // nothing of the pattern yet
    FakeOwner owner;
    FileInfo file = File({Url("/film.wmv")}, 20000, 8192);
    cDownloadFile d(owner, file, folder, true, context);
    ASSERT_EQ(d.PrepaireDownload(), 1);
    EXPECT_EQ(d.DoTheDownload(), 1);
    // The download still asks to start from the stored position 8192.
    EXPECT_EQ(server.RangesOf("/film.wmv"), Strings({"bytes=0-0", "bytes=8192-20000"}));
    EXPECT_EQ(Mismatch(QStringLiteral("film.wmv"), 20000), -1);
    // On receiving the whole file, writing starts at byte 0: the speed base is 0 and all 20000
    // bytes count as written.
    EXPECT_EQ(owner.speedBases, std::vector<int64_t>({0}));
    EXPECT_EQ(owner.written, 20000);
    EXPECT_TRUE(LogHas(QStringLiteral(
        "**Warning: Range ignored by the server, writing the whole file from byte 0")));
}

TEST_F(DownloadFileTest, RedirectsAreFollowedToAllowedHostsOnly) {
    const std::string port = std::to_string(server.Port());
    context.http.resolveOverrides = {
        QString::fromStdString("dl.koval.example:" + port + ":127.0.0.1")};
    server.Serve("/film.wmv", Route{.size = 5000});
    const struct {
        const char* name;
        std::string location;
        int code;  // 0: followed
        QString message;
    } cases[] = {
        {"relative", "/film.wmv", 0, {}},
        {"allowed domain", "http://dl.koval.example:" + port + "/film.wmv", 0, {}},
        {"foreign host", "http://foreign.example:" + port + "/film.wmv", 10003,
         QStringLiteral("Invalid download server: foreign.example")},
        {"not HTTP", "ftp://127.0.0.1/film.wmv", 10002,
         QStringLiteral("Not HTTP: ftp://127.0.0.1/film.wmv")},
        {"endless", "/moved/film.wmv", 10011, QStringLiteral("CHttpFile: Status 302")},
    };
    for (const auto& c : cases) {
        // /moved/film.wmv answers 302 pointing at each case's location.
        server.Serve("/moved/film.wmv", Route{.status = 302, .location = c.location});
        server.ClearRequests();
        FakeOwner owner;
        FileInfo file = File({Url("/moved/film.wmv")});
        cDownloadFile d(owner, file, folder, false, context);
        if (c.code == 0) {
            EXPECT_EQ(d.GetSize(), 5000) << c.name;
            // A followed redirect probes the target.
            EXPECT_EQ(server.RangesOf("/film.wmv"), Strings({"bytes=0-0"})) << c.name;
            continue;
        }
        const cSimpleException e = Thrown([&] { d.GetSize(); });
        EXPECT_EQ(e.Code(), c.code) << c.name;
        EXPECT_EQ(e.Message(), c.message) << c.name;
        // A refused redirect never reaches the target.
        EXPECT_TRUE(server.RangesOf("/film.wmv").empty()) << c.name;
    }
    // Requests are cleared per case, so after the last, endless case the log holds the first
    // request plus kMaxRedirects follow-ups, all to /moved/film.wmv.
    EXPECT_EQ(server.Requests().size(), 1u + cDownloadFile::kMaxRedirects);

    // A download request is held to the same rule.
    FakeOwner owner;
    FileInfo file = File({Url("/film.wmv")});
    cDownloadFile d(owner, file, folder, false, context);
    ASSERT_EQ(d.PrepaireDownload(), 1);
    // After preparation, the download meets a 307 to a foreign host and is refused with the same
    // code and message.
    server.Serve("/film.wmv",
                 Route{.status = 307, .location = "http://foreign.example:" + port + "/x"});
    const cSimpleException e = Thrown([&] { d.DoTheDownload(); });
    EXPECT_EQ(e.Code(), 10003);
    EXPECT_EQ(e.Message(), QStringLiteral("Invalid download server: foreign.example"));
}

TEST_F(DownloadFileTest, NothingChangesOnDiskOrInTheListWhenThePositionCannotBeStored) {
    // A stop arrives just as the position 0 is to be reported, so the report is
    // dropped. A new file must not be made (a later run would find it at its full
    // length with no stored position and take it for complete), and a new remote size
    // must not be stored (a later run would resume the old content at the old position).
    server.Serve("/film.wmv", Route{.size = 10000});
    const struct {
        const char* name;
        int64_t storedSize, storedPosition, localLength;
    } cases[] = {
        {"new file", 10000, -1, -1},
        {"remote size changed", 999, 4096, 999},
    };
    for (const auto& c : cases) {
        QFile::remove(Local(QStringLiteral("film.wmv")));
        if (c.localLength >= 0) WriteLocal(QStringLiteral("film.wmv"), c.localLength, 0);
        FakeOwner owner;
        // The fake sets stop and drops the report on the first synchronous call, the position 0
        // report.
        owner.stopOnSyncReport = true;
        FileInfo file = File({Url("/film.wmv")}, c.storedSize, c.storedPosition);
        cDownloadFile d(owner, file, folder, true, context);
        // Preparation returns 0 when the report is dropped.
        EXPECT_EQ(d.PrepaireDownload(), 0) << c.name;
        const QFileInfo local(Local(QStringLiteral("film.wmv")));
        // The local file keeps its earlier state: still missing (-1) or still 999 bytes.
        EXPECT_EQ(local.exists() ? local.size() : -1, c.localLength) << c.name;
        EXPECT_TRUE(owner.sizes.empty()) << c.name;
        // Nothing is reported complete either.
        EXPECT_EQ(owner.completions, 0) << c.name;
    }
}
