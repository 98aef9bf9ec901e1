/*
 * Joins the program's arguments into one lower-cased buffer and reads the verb tokens from it, in
 * order.
 */
#include "app/CommandLine.h"

QString CommandLineBuffer(const QStringList& arguments) {
    // At most kCommandLineBuffer - 1 characters (259) are kept, and the cut is made before
    // lower-casing.
    return arguments.join(QLatin1Char(' ')).left(kCommandLineBuffer - 1).toLower();
}

std::vector<Verb> ReadVerbs(const QString& buffer) {
    static const struct {
        const char* text;
        Verb verb;
    } prefixVerbs[] = {
        {"unregserver", Verb::UnregServer},
        {"regserver", Verb::RegServer},
        {"indiv", Verb::Indiv},
        {"check", Verb::Check},
        {"oldboy", Verb::OldBoy},
        {"quit", Verb::Quit},
        {"show", Verb::Show},
    };
    std::vector<Verb> verbs;
    qsizetype from = 0;
    while (true) {
        qsizetype mark = -1;
        for (qsizetype i = from; i < buffer.size(); ++i) {
            if (buffer[i] == QLatin1Char('-') || buffer[i] == QLatin1Char('/')) {
                mark = i;
                break;
            }
        }
        if (mark < 0) break;
        const qsizetype start = mark + 1;
        const QStringView token = QStringView(buffer).mid(start);
        // A token runs to the end of the buffer, so an exact match is possible only for the last
        // token. For "-embedding -show" the token is "embedding -show", which matches nothing, and
        // the next search finds "-show".
        if (token.compare(QLatin1String("embedding"), Qt::CaseInsensitive) == 0 ||
            token.compare(QLatin1String("automation"), Qt::CaseInsensitive) == 0) {
            verbs.push_back(Verb::Embedding);
            break;
        }
        bool stop = false;
        for (const auto& v : prefixVerbs) {
            // Matching is by prefix and the first hit wins, so "/regserverx" still selects
            // RegServer.
            if (token.startsWith(QLatin1String(v.text), Qt::CaseInsensitive)) {
                verbs.push_back(v.verb);
                stop = v.verb == Verb::UnregServer;
                break;
            }
        }
        if (stop) break;
        from = start;
    }
    return verbs;
}
