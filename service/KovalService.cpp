#include "service/KovalService.h"

#include <httplib.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "service/FilmLibrary.h"
#include "service/LicenceIssuer.h"
#include "service/RangeRequest.h"
#include "service/ReportLog.h"
#include "service/ServiceDocuments.h"

namespace service {

namespace {

// Only the loopback address is bound; Base() and the partner file use this address.
constexpr char kHost[] = "127.0.0.1";
constexpr char kPartner[] = "kv";
// The largest read the content provider does per call.
constexpr size_t kChunk = 64 * 1024;

// Absent parameters give an empty string, which PlainId rejects.
QString Param(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? QString::fromStdString(req.get_param_value(name)) : QString();
}

// Identifiers in queries: letters, digits, '-' and '_' only, bounded.
bool PlainId(const QString& s, int max = 64) {
    static const QRegularExpression kPlain(QStringLiteral("^[A-Za-z0-9_-]+$"));
    // Non-empty, at most `max` characters and matching the pattern; e.g. PlainId(partner, 16)
    // rejects a 17-character partner.
    return !s.isEmpty() && s.size() <= max && kPlain.match(s).hasMatch();
}

// Version texts: digits and dots.
bool VersionText(const QString& s) {
    // One to four dot-separated groups of 1 to 5 digits: "12.0.3" passes, "1." and "1.2.3.4.5"
    // fail.
    static const QRegularExpression kVersion(QStringLiteral("^[0-9]{1,5}(\\.[0-9]{1,5}){0,3}$"));
    return kVersion.match(s).hasMatch();
}

// Plain-text reply with a trailing newline, used for errors and short acknowledgements.
void Text(httplib::Response& res, int status, const QString& text) {
    res.status = status;
    res.set_content((text + QLatin1Char('\n')).toStdString(), "text/plain; charset=utf-8");
}

void Send(httplib::Response& res, const QByteArray& body, const char* type) {
    res.status = 200;
    res.set_content(body.constData(), size_t(body.size()), type);
}

}  // namespace

// The catalogue is held by reference and must outlive the service. stopping is atomic because it
// is read from server threads and from the thread running Prepare.
struct KovalService::Impl {
    ServiceOptions options;
    const Catalogue& catalogue;
    FilmLibrary films;
    LicenceIssuer issuer;
    std::unique_ptr<ReportLog> reports;
    httplib::Server server;
    // Stays 0 until Start binds, so Base() only gives a usable address after that.
    int port = 0;
    std::atomic<bool> stopping{false};

    Impl(const ServiceOptions& o, const Catalogue& c)
        : options(o), catalogue(c), films(o.folder, c) {}

    QString Base() const {
        return QStringLiteral("http://%1:%2").arg(QLatin1String(kHost)).arg(port);
    }

    void Routes();
    void ServeFile(const httplib::Request& req, httplib::Response& res, const QString& path,
                   const char* type);
    void Report(const httplib::Request& req, httplib::Response& res, const char* kind);
};

KovalService::KovalService(const ServiceOptions& options, const Catalogue& catalogue)
    : d(std::make_unique<Impl>(options, catalogue)) {}

// Stops the server and any running transfers before Impl is destroyed.
KovalService::~KovalService() {
    Stop();
}

int KovalService::Port() const {
    return d->port;
}
QString KovalService::BaseUrl() const {
    return d->Base();
}

// The service host carries the bound port, so this is only complete after Start binds. LicenceKey
// is written only when the issuer has a public key, base64-encoded.
QByteArray KovalService::PartnerIni() const {
    QByteArray ini = "; Written by KovalService: points the program at this service.\n[Partner]\n";
    ini += "Word=KOVAL\nCode=kv\nReferer=kvplayer\n";
    ini += "ServiceHost=" + d->Base().toLatin1() + "\n";
    ini += "WebHost=127.0.0.1\n";
    ini += "Domains=\"koval.example,koval-vod.example,koval-cdn.example,koval-media.example\"\n";
    ini += "DownloadHost=127.0.0.1\n";
    if (!d->issuer.PublicKey().isEmpty())
        ini += "LicenceKey=" + d->issuer.PublicKey().toBase64() + "\n";
    return ini;
}

bool KovalService::Start(const std::function<void(const QString&)>& progress, QString* why) {
    auto fail = [&](const QString& text) {
        if (why) *why = text;
        return false;
    };
    if (d->options.folder.isEmpty()) return fail(QStringLiteral("no folder given"));
    // Made absolute once so every later path built from the folder is independent of the working
    // directory.
    d->options.folder = QDir(d->options.folder).absolutePath();
    // A folder made here is private to the user; an existing one keeps its modes.
    if (!QFileInfo::exists(d->options.folder)) {
        if (!QDir().mkpath(d->options.folder))
            return fail(QStringLiteral("cannot create %1").arg(d->options.folder));
        // Owner-only read, write and search.
        QFile::setPermissions(d->options.folder,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (!QFileInfo(d->options.folder).isDir())
        return fail(QStringLiteral("%1 is not a folder").arg(d->options.folder));
    if (d->options.port < 0 || d->options.port > 65535) return fail(QStringLiteral("bad port"));
    if (d->options.port == 0) {
        // bind_to_any_port returns the chosen port, or a value of 0 or below when none could be
        // bound.
        d->port = d->server.bind_to_any_port(kHost);
        if (d->port <= 0)
            return fail(QStringLiteral("no free port on %1").arg(QLatin1String(kHost)));
    } else {
        if (!d->server.bind_to_port(kHost, d->options.port))
            return fail(QStringLiteral("port %1 on %2 is not free")
                            .arg(d->options.port)
                            .arg(QLatin1String(kHost)));
        d->port = d->options.port;
    }
    QString text;
    if (!d->issuer.Open(d->options.folder, &text)) return fail(text);
    d->reports = std::make_unique<ReportLog>(d->options.folder + QStringLiteral("/reports.jsonl"));
    // Binding comes before this call so Base() carries the real port into the licence URLs.
    // Passing &stopping lets Stop on another thread abort film making.
    if (!d->films.Prepare(d->Base(), progress, &d->stopping, &text)) return fail(text);
    // Routes are registered only after the films are ready, so Find never sees half-prepared
    // entries.
    d->Routes();
    if (!d->options.partnerFile.isEmpty()) {
        QSaveFile f(d->options.partnerFile);
        // A negative write or a failed commit leaves any earlier partner file unchanged.
        if (!f.open(QIODevice::WriteOnly) || f.write(PartnerIni()) < 0 || !f.commit())
            return fail(QStringLiteral("cannot write %1").arg(d->options.partnerFile));
    }
    return true;
}

bool KovalService::Run() {
    if (d->stopping) return true;
    // listen_after_bind returns false when stopped; a stop counts as success. A Stop during Start
    // returns true without listening.
    return d->server.listen_after_bind() || d->stopping;
}

void KovalService::Stop() {
    d->stopping = true;
    d->server.stop();
}

void KovalService::Impl::ServeFile(const httplib::Request& req, httplib::Response& res,
                                   const QString& path, const char* type) {
    const QFileInfo info(path);
    if (!info.isFile()) return Text(res, 404, QStringLiteral("no such file"));
    const uint64_t size = uint64_t(info.size());
    // RangeRequest classifies the Range header against the file size as full, partial or
    // unsatisfiable.
    const RangeRequest range = RangeRequest::Parse(req.get_header_value("Range"), size);
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Last-Modified", info.lastModified()
                                        .toUTC()
                                        .toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                                        .toStdString());
    if (range.kind == RangeRequest::Kind::Unsatisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return Text(res, 416, QStringLiteral("range not satisfiable"));
    }
    uint64_t first = 0, length = size;
    if (range.kind == RangeRequest::Kind::Partial) {
        first = range.first;
        length = range.Length();
        res.status = 206;
        // The 206 reply gives the served span and total size, e.g. "bytes 100-199/1000".
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.last) + "/" +
                                            std::to_string(size));
    } else {
        res.status = 200;
    }
    // The stream is shared into the provider, which httplib calls after ServeFile has returned.
    auto file = std::make_shared<std::ifstream>(path.toStdString(), std::ios::binary);
    if (!*file) return Text(res, 500, QStringLiteral("cannot read the file"));
    if (options.logTransfers) {
        std::printf("file %s bytes %llu-%llu\n", req.path.c_str(),
                    static_cast<unsigned long long>(first),
                    static_cast<unsigned long long>(length ? first + length - 1 : first));
        std::fflush(stdout);
    }
    const uint64_t rate = options.rate;
    const auto started =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    // The provider is called repeatedly with `offset` counted from the start of the served span,
    // so each read seeks to first + offset.
    res.set_content_provider(
        size_t(length), type,
        [this, file, first, rate, started](size_t offset, size_t want, httplib::DataSink& sink) {
            std::vector<char> buffer(std::min<size_t>(want, kChunk));
            if (rate > 0) {
                // Throttle: never ahead of `rate` bytes per second since the start.
                const auto due =
                    *started + std::chrono::microseconds(uint64_t(offset) * 1000000 / rate);
                while (std::chrono::steady_clock::now() < due) {
                    if (stopping) return false;
                    // Sleeps at most 50 ms at a time so a stop is noticed quickly.
                    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                        due - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
                }
                // Chunks are limited to a tenth of the rate, at least 1024 bytes: at 100000 B/s
                // each call sends up to 10000 bytes.
                buffer.resize(std::min<size_t>(buffer.size(), std::max<uint64_t>(rate / 10, 1024)));
            }
            if (stopping) return false;
            file->seekg(std::streamoff(first + offset));
            file->read(buffer.data(), std::streamsize(buffer.size()));
            const auto got = file->gcount();
            // Returning false, or a failed sink write, ends the transfer.
            if (got <= 0) return false;
            return sink.write(buffer.data(), size_t(got));
        });
}

void KovalService::Impl::Report(const httplib::Request& req, httplib::Response& res,
                                const char* kind) {
    // Records the report kind, vhi_id, remote address and the matching title id, or an empty id
    // when vhi_id is unknown; a failed write gives 500.
    const QString vhi = Param(req, "vhi_id");
    if (!PlainId(vhi)) return Text(res, 400, QStringLiteral("vhi_id missing or malformed"));
    const CatalogueTitle* t = catalogue.FindByVhi(vhi);
    if (!reports->Add(QString::fromLatin1(kind), vhi, t ? t->vtiId : QString(),
                      QString::fromStdString(req.remote_addr)))
        return Text(res, 500, QStringLiteral("the report could not be kept"));
    Text(res, 200, QStringLiteral("OK"));
}

void KovalService::Impl::Routes() {
    // Connections are kept open for up to 1000 requests or 15 s idle.
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(15);
    // Ranges and encodings are this service's own business: the files are served
    // byte-exact, never compressed, with the ranges resolved by ServeFile.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // Clearing the parsed ranges keeps httplib from applying them itself, and dropping
        // Accept-Encoding keeps it from compressing. Unhandled lets normal routing continue.
        auto& own = const_cast<httplib::Request&>(req);
        own.ranges.clear();
        own.headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        Send(res, ServiceDocuments::ShopPage(Base(), catalogue, films.KeyIds()),
             "text/html; charset=utf-8");
    });
    server.Get("/catalogue.json", [this](const httplib::Request&, httplib::Response& res) {
        Send(res, ServiceDocuments::CatalogueJson(Base(), catalogue, films.KeyIds()),
             "application/json");
    });
    server.Get("/catalogue.txt", [this](const httplib::Request&, httplib::Response& res) {
        Send(res, ServiceDocuments::CatalogueText(Base(), catalogue, films.KeyIds()),
             "text/plain; charset=utf-8");
    });
    server.Get("/GetXmlVodTitle.do", [this](const httplib::Request& req, httplib::Response& res) {
        const QString vti = Param(req, "vtiId");
        if (!PlainId(vti)) return Text(res, 400, QStringLiteral("vtiId missing or malformed"));
        const CatalogueTitle* t = catalogue.Find(vti);
        if (!t) return Text(res, 404, QStringLiteral("unknown title"));
        Send(res, ServiceDocuments::TitleXml(Base(), *t), "text/xml; charset=utf-8");
    });
    // Films, subtitles and posters, also under /mirror (the alternative server).
    server.Get(R"(/(?:mirror/)?films/([A-Za-z0-9_-]+)(\.wmv|_SMI\.smi))",
               [this](const httplib::Request& req, httplib::Response& res) {
                   // Group 1 is the title id and group 2 the suffix, which picks the packaged film
                   // or its subtitles.
                   const FilmFiles* f = films.Find(QString::fromStdString(req.matches[1]));
                   if (!f) return Text(res, 404, QStringLiteral("unknown title"));
                   if (req.matches[2] == ".wmv")
                       return ServeFile(req, res, f->film, "video/x-ms-wmv");
                   ServeFile(req, res, f->subtitles, "application/smil; charset=utf-8");
               });
    server.Get(R"(/(?:mirror/)?posters/([A-Za-z0-9_-]+)\.jpg)",
               [this](const httplib::Request& req, httplib::Response& res) {
                   const FilmFiles* f = films.Find(QString::fromStdString(req.matches[1]));
                   if (!f) return Text(res, 404, QStringLiteral("unknown title"));
                   ServeFile(req, res, f->poster, "image/jpeg");
               });
    server.Get("/licence.do", [this](const httplib::Request& req, httplib::Response& res) {
        const QString kid = Param(req, "kid");
        if (!PlainId(kid)) return Text(res, 400, QStringLiteral("kid missing or malformed"));
        // The key id is matched case-insensitively. A key whose title has left the catalogue is
        // treated as unknown, and the issuer signs with the current time.
        const FilmFiles* f = films.FindByKeyId(kid);
        const CatalogueTitle* t = f ? catalogue.Find(f->vtiId) : nullptr;
        if (!f || !t) return Text(res, 404, QStringLiteral("unknown key id"));
        const QByteArray licence =
            issuer.Issue(*t, f->keyId, f->key, QDateTime::currentSecsSinceEpoch());
        // An empty result means the issuer could not sign.
        if (licence.isEmpty())
            return Text(res, 500, QStringLiteral("the licence could not be signed"));
        Send(res, licence, "application/json");
    });
    server.Get("/GetXmlRecommandation.do",
               [this](const httplib::Request& req, httplib::Response& res) {
                   const QString adult = Param(req, "adult");
                   // Only the exact words "true" and "false" are accepted.
                   if (adult != QLatin1String("true") && adult != QLatin1String("false"))
                       return Text(res, 400, QStringLiteral("adult must be true or false"));
                   Send(res,
                        ServiceDocuments::RecommendationsXml(Base(), catalogue,
                                                             adult == QLatin1String("true")),
                        "text/xml; charset=utf-8");
               });
    server.Get(
        "/updateVideoManager.do", [this](const httplib::Request& req, httplib::Response& res) {
            const QString version = Param(req, "version");
            const QString partner = Param(req, "partner");
            if (!VersionText(version) || !PlainId(partner, 16))
                return Text(res, 400, QStringLiteral("version or partner missing or malformed"));
            // The requested version is checked only for shape; the reply is built from
            // options.offerVersion.
            Send(res, ServiceDocuments::UpdateXml(Base(), options.offerVersion, partner),
                 "text/xml; charset=utf-8");
        });
    server.Get(R"(/download/inst_vm_([A-Za-z0-9_-]+)_([0-9.]+)\.exe)",
               [this](const httplib::Request& req, httplib::Response& res) {
                   // The installer exists only when the version in the path equals the offered
                   // one; group 1 is not used. The body is a short shell script.
                   const QString version = QString::fromStdString(req.matches[2]);
                   if (options.offerVersion.isEmpty() || version != options.offerVersion)
                       return Text(res, 404, QStringLiteral("no such installer"));
                   const QByteArray body = "#!/bin/sh\necho 'KOVAL installer " +
                                           version.toLatin1() + " (demo): nothing to install.'\n";
                   Send(res, body, "application/octet-stream");
               });
    server.Get("/logVodDownloadEndDate.do",
               [this](const httplib::Request& req, httplib::Response& res) {
                   Report(req, res, "download-end");
               });
    server.Get("/logVodMovieViewStartDate.do",
               [this](const httplib::Request& req, httplib::Response& res) {
                   Report(req, res, "view-start");
               });
    server.Get("/reports", [this](const httplib::Request&, httplib::Response& res) {
        // Returns every kept report as indented JSON.
        Send(res, QJsonDocument(reports->All()).toJson(QJsonDocument::Indented),
             "application/json");
    });
    server.Get("/DMredirect.do", [this](const httplib::Request& req, httplib::Response& res) {
        const QString page = Param(req, "page");
        const QString partner = Param(req, "partner");
        static const QStringList kPages = {QStringLiteral("home"), QStringLiteral("faq"),
                                           QStringLiteral("title"), QStringLiteral("lost_adultpwd"),
                                           QStringLiteral("create_adultpwd")};
        // Only the listed pages and a plain partner of at most 16 characters are served.
        if (!kPages.contains(page) || !PlainId(partner, 16))
            return Text(res, 404, QStringLiteral("unknown page"));
        const CatalogueTitle* t = nullptr;
        // Only the title page needs a title, and an unknown vtiId gives 404.
        if (page == QLatin1String("title")) {
            t = catalogue.Find(Param(req, "vtiId"));
            if (!t) return Text(res, 404, QStringLiteral("unknown title"));
        }
        Send(res,
             ServiceDocuments::RedirectPage(Base(), page, partner, t, req.has_param("md5AdultPwd")),
             "text/html; charset=utf-8");
    });
}

}  // namespace service
