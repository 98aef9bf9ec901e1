// kovalpack: packages an ffmpeg-made WMV as a protected film of the service.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cctype>
#include <cstdio>

#include "tools/filmpack/FilmPackager.h"

namespace {

const char kUsage[] =
    "Usage: kovalpack --in CLEAR.wmv --out FILM.wmv [options]\n"
    "\n"
    "Writes FILM.wmv from CLEAR.wmv (an ffmpeg-made WMV): full language tags per\n"
    "stream, typed attributes, Stream Bitrate Properties, a Content Encryption object\n"
    "and the data packets encrypted with AES-128-CTR. Prints key_id=<hex> and\n"
    "key=<hex> on success.\n"
    "\n"
    "  --licence-url URL        licence address stored in the film\n"
    "  --key-id ID              key id (printable ASCII; default: 32 random hex digits)\n"
    "  --key HEX                content key, 32 hex digits (default: random)\n"
    "  --lang STREAM=TAG        language tag of a stream number, e.g. 2=fr-fr (repeatable)\n"
    "  --attr NAME=TYPE:VALUE   attribute of the file (repeatable); TYPE is string,\n"
    "                           binary (hex), bool (0/1/true/false), dword, qword,\n"
    "                           word (decimal or 0x hex) or guid (32 hex digits)\n"
    "  --no-encrypt             leave the data packets clear\n"
    "  --no-protect             write no Content Encryption object (implies --no-encrypt)\n"
    "  --help                   this text\n";

// Exit code 2 is for bad arguments and 1 for a failed packing.
int Usage(const QString& error) {
    std::fprintf(stderr, "kovalpack: %s\n\n%s", qPrintable(error), kUsage);
    return 2;
}

bool ParseNumber(const QString& text, uint64_t max, uint64_t& out) {
    bool ok = false;
    // A leading 0x, in either case, selects hexadecimal. Anything over max fails, so "0x10000" is
    // refused for a word.
    const qulonglong v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                             ? text.mid(2).toULongLong(&ok, 16)
                             : text.toULongLong(&ok, 10);
    if (!ok || v > max) return false;
    out = v;
    return true;
}

bool ParseHex(const QString& text, int bytes, QByteArray& out) {
    const QByteArray raw = text.toLatin1();
    // Every character is checked first, because QByteArray::fromHex silently skips anything that
    // is not a hex digit. A negative bytes value allows any even length, including none.
    for (char c : raw)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    if (raw.size() % 2 != 0 || (bytes >= 0 && raw.size() != bytes * 2)) return false;
    out = QByteArray::fromHex(raw);
    return true;
}

bool ParseAttribute(const QString& given, filmpack::PackAttribute& a) {
    const qsizetype eq = given.indexOf(QLatin1Char('='));
    // The name ends at the first '=' and the type at the first ':' after it. The value keeps the
    // rest, so "Title=string:A:B" gives the value "A:B". An empty name is refused.
    const qsizetype colon = eq < 0 ? -1 : given.indexOf(QLatin1Char(':'), eq);
    if (eq <= 0 || colon < 0) return false;
    a.name = given.left(eq);
    const QString type = given.mid(eq + 1, colon - eq - 1).toLower();
    const QString value = given.mid(colon + 1);
    using media::AttributeType;
    if (type == QLatin1String("string")) {
        a.type = AttributeType::String;
        a.text = value;
        return true;
    }
    if (type == QLatin1String("binary")) {
        a.type = AttributeType::Binary;
        return ParseHex(value, -1, a.bytes);
    }
    if (type == QLatin1String("guid")) {
        a.type = AttributeType::Guid;
        return ParseHex(value, 16, a.bytes);
    }
    if (type == QLatin1String("bool")) {
        a.type = AttributeType::Bool;
        const QString v = value.toLower();
        // The comma expression stores the number, then returns true.
        if (v == QLatin1String("true") || v == QLatin1String("1")) return a.number = 1, true;
        if (v == QLatin1String("false") || v == QLatin1String("0")) return a.number = 0, true;
        return false;
    }
    if (type == QLatin1String("dword"))
        return a.type = AttributeType::Dword, ParseNumber(value, 0xFFFFFFFFu, a.number);
    if (type == QLatin1String("qword"))
        return a.type = AttributeType::Qword, ParseNumber(value, UINT64_MAX, a.number);
    if (type == QLatin1String("word"))
        return a.type = AttributeType::Word, ParseNumber(value, 0xFFFF, a.number);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    filmpack::PackOptions options;
    QString in, out;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument as this option's value and advances i past it. It returns false
        // when the option is the last argument.
        auto value = [&](QString& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == QLatin1String("--in")) {
            if (!value(in)) return Usage(QStringLiteral("--in needs a file"));
        } else if (a == QLatin1String("--out")) {
            if (!value(out)) return Usage(QStringLiteral("--out needs a file"));
        } else if (a == QLatin1String("--licence-url")) {
            if (!value(options.licenceUrl))
                return Usage(QStringLiteral("--licence-url needs an address"));
        } else if (a == QLatin1String("--key-id")) {
            // An empty key id is refused here, because PackFilm would take empty as a request for
            // a random one.
            if (!value(options.keyId) || options.keyId.isEmpty())
                return Usage(QStringLiteral("--key-id needs a value"));
        } else if (a == QLatin1String("--key")) {
            if (!value(v) || !ParseHex(v, 16, options.key))
                return Usage(QStringLiteral("--key needs 32 hex digits"));
        } else if (a == QLatin1String("--lang")) {
            const qsizetype eq = value(v) ? v.indexOf(QLatin1Char('=')) : -1;
            bool ok = false;
            // Stream numbers are 7-bit and start at 1. A second --lang for the same stream
            // replaces the first.
            const int stream = eq > 0 ? v.left(eq).toInt(&ok) : 0;
            if (!ok || stream < 1 || stream > 127)
                return Usage(QStringLiteral("--lang needs STREAM=TAG"));
            options.languages.insert(stream, v.mid(eq + 1));
        } else if (a == QLatin1String("--attr")) {
            filmpack::PackAttribute attribute;
            if (!value(v) || !ParseAttribute(v, attribute))
                return Usage(QStringLiteral("--attr needs NAME=TYPE:VALUE, not \"%1\"").arg(v));
            options.attributes << attribute;
        } else if (a == QLatin1String("--no-encrypt")) {
            options.encrypt = false;
        } else if (a == QLatin1String("--no-protect")) {
            // Encryption needs the protection object, so turning off protection turns off
            // encryption too, whatever the order of the flags.
            options.protect = false;
            options.encrypt = false;
        } else {
            return Usage(QStringLiteral("unknown argument \"%1\"").arg(a));
        }
    }
    if (in.isEmpty() || out.isEmpty()) return Usage(QStringLiteral("--in and --out are required"));
    const filmpack::PackResult r = filmpack::PackFilm(in, out, options);
    if (!r.ok) {
        std::fprintf(stderr, "kovalpack: %s\n", qPrintable(r.error));
        return 1;
    }
    // When protection or encryption is off, the matching value is printed empty.
    std::printf("key_id=%s\nkey=%s\n", qPrintable(r.keyId), r.key.toHex().constData());
    return 0;
}
