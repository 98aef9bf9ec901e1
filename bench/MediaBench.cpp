// Films: decrypting a protected film through FilmReader against `openssl enc
// -aes-128-ctr` on the same file, and the time to parse a film's header.
//
//   media_bench [--size-mib=N] [--folder=DIR] [--parses=N]
//
// The film is a real header (ffmpeg and the packager) followed by N MiB of data
// packets encrypted as the packager does; the bench writes it into a private folder
// (on /dev/shm unless --folder says otherwise) and removes it at the end.
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/BenchSupport.h"
#include "platform/media/AsfFormat.h"
#include "platform/media/ContentCipher.h"
#include "platform/media/FilmReader.h"
#include "tests/support/TestFilm.h"

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Option(int argc, char** argv, const char* name, const std::string& fallback) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return argv[i] + prefix.size();
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int64_t mib = std::stoll(Option(argc, argv, "size-mib", "1024"));
    const int parses = std::stoi(Option(argc, argv, "parses", "2000"));
    const std::string folder = bench::MakePrivateFolder(Option(argc, argv, "folder", ""));
    if (folder.empty()) return 1;
    const QString dir = QString::fromStdString(folder);

    // A real protected film for its header.
    TestFilmOptions options;
    options.seconds = 1;
    options.key = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    TestFilm small;
    QString why;
    if (!MakeTestFilm(dir + QStringLiteral("/small"), options, small, &why)) {
        std::fprintf(stderr, "cannot make the film: %s\n", qPrintable(why));
        return 1;
    }
    media::AsfHeader header;
    if (!media::ReadAsfHeader(small.path, header).ok()) return 1;

    // Header parse time per film, from memory and from the file.
    {
        QFile f(small.path);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.read(static_cast<qint64>(header.headerSize + 50));
        media::AsfHeader h;
        double t0 = Now();
        for (int i = 0; i < parses; ++i)
            media::ParseAsfHeader(bytes.constData(), static_cast<size_t>(bytes.size()), h);
        const double memory = (Now() - t0) / parses;
        t0 = Now();
        for (int i = 0; i < parses; ++i) media::ReadAsfHeader(small.path, h);
        const double file = (Now() - t0) / parses;
        std::printf(
            "header parse (%llu bytes, %lld streams, %lld attributes): %.1f us from memory, %.1f "
            "us from the file\n",
            static_cast<unsigned long long>(header.headerSize),
            static_cast<long long>(h.streams.size()), static_cast<long long>(h.attributes.size()),
            memory * 1e6, file * 1e6);
    }

    // The big film: that header, then a Data Object of `mib` MiB of encrypted packets.
    const QString big = dir + QStringLiteral("/big.wmv");
    const int64_t dataBytes = mib << 20;
    {
        QFile in(small.path);
        in.open(QIODevice::ReadOnly);
        QByteArray head = in.read(static_cast<qint64>(header.headerSize));
        media::asf::Writer data;
        data.G(media::asf::kDataObject);
        data.U64(media::asf::kDataPreamble + static_cast<uint64_t>(dataBytes));
        data.out.append(16 + 8 + 2, '\0');
        QFile out(big);
        if (!out.open(QIODevice::WriteOnly)) return 1;
        out.write(head + data.out);
        media::ContentCipher cipher;
        cipher.SetKey(options.key);
        QByteArray chunk(1 << 20, '\0');
        for (int64_t at = 0; at < dataBytes; at += chunk.size()) {
            for (int i = 0; i < chunk.size(); i += 8) {
                const uint64_t v = static_cast<uint64_t>(at + i) * 0x9E3779B97F4A7C15ull;
                std::memcpy(chunk.data() + i, &v, 8);
            }
            cipher.Apply(static_cast<uint64_t>(at), chunk.data(),
                         static_cast<size_t>(chunk.size()));
            out.write(chunk);
        }
    }
    const int64_t fileSize = QFileInfo(big).size();

    // FilmReader: the whole film in 1 MiB reads, as a player would pull it.
    media::FilmReader reader;
    if (!reader.OpenWithKey(big, options.key, &why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    QByteArray buffer(1 << 20, '\0');
    double cpu0 = bench::ProcessCpuSeconds();
    double t0 = Now();
    int64_t total = 0;
    uint64_t sink = 0;
    for (;;) {
        const int64_t n = reader.Read(total, buffer.data(), buffer.size());
        if (n <= 0) break;
        sink += static_cast<uint8_t>(buffer[static_cast<qsizetype>(n - 1)]);
        total += n;
    }
    const double readerSeconds = Now() - t0;
    const double readerCpu = bench::ProcessCpuSeconds() - cpu0;
    if (total != fileSize) {
        std::fprintf(stderr, "read %lld of %lld bytes\n", static_cast<long long>(total),
                     static_cast<long long>(fileSize));
        return 1;
    }

    // openssl over the same file, to /dev/null.
    const bench::ChildUsage ssl = bench::RunChild(
        {"openssl", "enc", "-d", "-aes-128-ctr", "-K", options.key.toHex().toStdString(), "-iv",
         "00000000000000000000000000000000", "-in", big.toStdString(), "-out", "/dev/null"});
    std::printf(
        "decrypt %lld MiB: FilmReader %.2f s (%.0f MiB/s, CPU %.2f s); openssl enc %.2f s (%.0f "
        "MiB/s, CPU %.2f s); "
        "ratio FilmReader/openssl %.2f (check %llu)\n",
        static_cast<long long>(mib), readerSeconds, bench::MiBPerSecond(fileSize, readerSeconds),
        readerCpu, ssl.seconds, bench::MiBPerSecond(fileSize, ssl.seconds), ssl.cpuSeconds,
        ssl.ok && ssl.seconds > 0 ? readerSeconds / ssl.seconds : 0.0,
        static_cast<unsigned long long>(sink % 10));
    if (!ssl.ok) std::fprintf(stderr, "openssl failed (status %d)\n", ssl.status);
    std::filesystem::remove_all(folder);
    return ssl.ok ? 0 : 1;
}
