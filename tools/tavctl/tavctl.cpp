// tavctl: the command-line client of the program's automation object on the
// session bus. Calls start the program through D-Bus activation when it is
// registered (Tavagent -regserver).
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTimer>
#include <cstdio>

namespace {

// Checks the command line and reads any input file before connecting to the session bus. It then
// sends one blocking method call, or a property Get, to the program's object and turns the reply
// into printed output and an exit code. Client wraps the connection and converts each error reply
// into an exit code through ErrorExit. The watch command adds an event loop in which Watcher
// receives the library's ItemChanged signals and quits once every followed film is done, while a
// service watcher ends the loop if the program leaves the bus.
constexpr const char* kService = "KOVAL.CoExpose";
constexpr const char* kPath = "/CoExpose";
constexpr const char* kInterface = "KOVAL.ICoExpose";
constexpr const char* kLibraryPath = "/Library";
constexpr const char* kLibraryInterface = "KOVAL.Library";
// Two minutes per blocking call. A time-out comes back as an error reply whose name matches no
// special case in ErrorExit, so it exits with kFailed.
constexpr int kCallTimeoutMs = 120000;

// Exit codes.
enum Exit : int {
    kOk = 0,
    kFailed = 1,       // the call failed in another way (time-out, lost connection)
    kBadArgument = 2,  // the command line is wrong
    kNotRunning = 3,   // the program does not run and cannot be started
    kRefused = 4,      // the program refused the call or answered a failure
};

// Printed to standard output by --help; the exit codes it lists follow the Exit values.
const char* const kUsage =
    "Usage: tavctl COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands of the KOVAL video manager's automation object (D-Bus name KOVAL.CoExpose):\n"
    "  add VTI VHI (XMLFILE | -) [--licence-only]\n"
    "                      hand an order over (title XML from a file or standard input);\n"
    "                      --licence-only asks only for a new licence of a known film\n"
    "  status VTI          state of an order: not_found, testing, error:N, downloading, idle\n"
    "  get NAME            a per-user value kept for the service's pages\n"
    "  set NAME VALUE      store such a value\n"
    "  licence VTI URL     acquire a film's licence from URL\n"
    "  show | hide         show the main window, or hide it in the notification area\n"
    "  show-adult          show the main window on the adult area\n"
    "  release             the program's version\n"
    "  diagnostic          the platform report (player and content protection)\n"
    "  list [--json]       the library: a table, or the JSON of every film\n"
    "  watch [VTI]         follow downloads live until the film (or every unfinished film)\n"
    "                      completes or fails\n"
    "  --help              this text\n"
    "\n"
    "Exit codes: 0 success, 1 other failure, 2 bad argument, 3 program not running and not\n"
    "activatable, 4 call refused by the program.\n";

// Returns the code it is given, so callers can write return Fail(...).
int Fail(int code, const QString& line) {
    std::fprintf(stderr, "tavctl: %s\n", qUtf8Printable(line));
    return code;
}

// Prints the message plus a hint to try --help, and always returns kBadArgument.
int BadArgument(const QString& line) {
    Fail(kBadArgument, line);
    std::fputs("Try 'tavctl --help'.\n", stderr);
    return kBadArgument;
}

void Print(const QString& text) {
    std::printf("%s\n", qUtf8Printable(text));
}

// The exit code and stderr line of a D-Bus error reply.
int ErrorExit(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    // UnknownObject: the program is leaving the bus (its objects are gone, its name not yet).
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        return Fail(
            kNotRunning,
            QStringLiteral("the program is not running and cannot be started (%1)").arg(name));
    // Errors in the program's own namespace count as refusals. Every other name, such as a
    // time-out or a lost connection, falls through to kFailed.
    if (name.startsWith(QLatin1String("KOVAL.Error.")))
        return Fail(kRefused, QStringLiteral("refused: %1").arg(reply.errorMessage()));
    return Fail(kFailed, QStringLiteral("call failed: %1: %2").arg(name, reply.errorMessage()));
}

// Holds the session-bus connection and the exit code of the last failed call. m_exit stays kOk
// until a call fails, so Exit() is meaningful only after a false return.
class Client {
public:
    explicit Client(QDBusConnection bus) : m_bus(std::move(bus)) {}

    // Calls a member; on an error reply returns false with the exit code set.
    bool Call(const char* path, const char* iface, const QString& member, const QVariantList& args,
              QDBusMessage& reply) {
        // Every call goes to kService; only the object path, interface and member vary.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(kService), QLatin1String(path), QLatin1String(iface), member);
        call.setArguments(args);
        // QDBus::Block waits without running the event loop, so no signal slots run during a call.
        // The call can start the program through bus activation.
        reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            m_exit = ErrorExit(reply);
            return false;
        }
        return true;
    }
    // A member of the main automation object.
    bool Member(const QString& member, const QVariantList& args, QDBusMessage& reply) {
        return Call(kPath, kInterface, member, args, reply);
    }
    // Uses the standard Properties.Get with (interface, name). The reply's single variant is
    // unwrapped from QDBusVariant and converted to a string.
    bool Property(const QString& name, QString& value) {
        QDBusMessage reply;
        if (!Call(kPath, "org.freedesktop.DBus.Properties", QStringLiteral("Get"),
                  {QLatin1String(kInterface), name}, reply))
            return false;
        value = reply.arguments().value(0).value<QDBusVariant>().variant().toString();
        return true;
    }
    // Items answers with one JSON string. Malformed JSON or a non-array yields an empty array, yet
    // the call still counts as a success.
    bool Items(QJsonArray& items) {
        QDBusMessage reply;
        if (!Call(kLibraryPath, kLibraryInterface, QStringLiteral("Items"), {}, reply))
            return false;
        items = QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
        return true;
    }
    int Exit() const { return m_exit; }
    QDBusConnection& Bus() { return m_bus; }

private:
    QDBusConnection m_bus;
    int m_exit = kOk;
};

// Turns addDown's integer result into text; Run treats only 0 and -1 as success. Any unlisted
// code, such as 5, maps to "could not be recorded".
QString AddDownMeaning(int code) {
    switch (code) {
        case -1:
            return QStringLiteral("already in the library (re-added) or manager not ready");
        case 0:
            return QStringLiteral("added");
        case 1:
            return QStringLiteral("the title XML is not well-formed");
        case 2:
            return QStringLiteral("the title XML has no vod_title root");
        case 3:
            return QStringLiteral("the title XML has no usable film address");
        case 4:
            return QStringLiteral("the title XML has no title");
        case 101:
            return QStringLiteral("empty vti_id");
        default:
            return QStringLiteral("the order could not be recorded");
    }
}

// Checks in order: initialising, then error, then progress. So initialising with error 3 gives
// "testing", progress 100 with error 3 gives "error:3", and progress -1 with no error gives
// "waiting".
QString StateOf(const QJsonObject& item) {
    const int error = item.value(QStringLiteral("error")).toInt();
    if (item.value(QStringLiteral("initialising")).toBool()) return QStringLiteral("testing");
    if (error > 0) return QStringLiteral("error:%1").arg(error);
    if (item.value(QStringLiteral("progress")).toDouble() >= 100.0)
        return QStringLiteral("complete");
    return QStringLiteral("waiting");
}

// Reads the play object's state; count is shown only for state 2, so state 2 with count 5 gives
// "limited:5". A missing play object reads as state 0, "none".
QString RightsOf(const QJsonObject& rights) {
    const int count = rights.value(QStringLiteral("count")).toInt();
    switch (rights.value(QStringLiteral("state")).toInt()) {
        case 0:
            return QStringLiteral("none");
        case 1:
            return QStringLiteral("unread");
        case 2:
            return QStringLiteral("limited:%1").arg(count);
        case 3:
            return QStringLiteral("unlimited");
        default:
            return QStringLiteral("?");
    }
}

// The progress as shown: a film not measured yet (-1) shows 0 %.
double ShownProgress(const QJsonObject& item) {
    // Also caps values above 100 at 100.
    return qBound(0.0, item.value(QStringLiteral("progress")).toDouble(), 100.0);
}

QString Bar(double progress, int width = 30) {
    // Rounds to the nearest cell: 52 % of 30 is 15.6 + 0.5, which truncates to 16 '#' and 14 '-'.
    // The bar is always width + 2 characters.
    const int full = qBound(0, static_cast<int>(progress / 100.0 * width + 0.5), width);
    return QLatin1Char('[') + QString(full, QLatin1Char('#')) +
           QString(width - full, QLatin1Char('-')) + QLatin1Char(']');
}

void PrintTable(const QJsonArray& items) {
    // Each row's format widths line up with the header. The title comes last, so long titles do
    // not shift the other columns.
    std::printf("%-20s %8s %-12s %8s %-12s %s\n", "VTI", "PROGRESS", "STATE", "SIZE", "LICENCE",
                "TITLE");
    for (const QJsonValue& v : items) {
        const QJsonObject item = v.toObject();
        std::printf("%-20s %7.2f%% %-12s %5d MiB %-12s %s\n",
                    qUtf8Printable(item.value(QStringLiteral("vti_id")).toString()),
                    ShownProgress(item), qUtf8Printable(StateOf(item)),
                    item.value(QStringLiteral("size_mib")).toInt(),
                    qUtf8Printable(RightsOf(item.value(QStringLiteral("play")).toObject())),
                    qUtf8Printable(item.value(QStringLiteral("title")).toString()));
    }
}

// Follows ItemChanged until every followed film has completed or failed.
class Watcher : public QObject {
    Q_OBJECT
public:
    // An empty only means every unfinished film is followed.
    explicit Watcher(const QString& only) : m_only(only) {}
    // Shows the films to follow, as read from the library.
    void Load(const QJsonArray& items) {
        const QString& only = m_only;
        for (const QJsonValue& v : items) {
            const QJsonObject item = v.toObject();
            const QString id = item.value(QStringLiteral("vti_id")).toString();
            // With a VTI given, every other film is skipped.
            if (!only.isEmpty() && id != only) continue;
            // Films already done are never followed. A named film that is already done is still
            // shown and its error decides the exit code; nothing is followed, so Watch returns at
            // once.
            if (Done(item)) {
                // A film named on the command line is shown, and its failure is the answer.
                if (!only.isEmpty()) {
                    Show(item);
                    m_failed = item.value(QStringLiteral("error")).toInt() > 0;
                }
                continue;
            }
            // Keyed by vti_id, so a repeated id replaces the earlier entry.
            m_followed.insert(id, item);
            Show(item);
        }
    }
    // Also true when the library held nothing to follow, in which case Watch returns without
    // starting the loop.
    bool Finished() const { return m_followed.isEmpty(); }
    // kRefused if any followed film ended with an error, otherwise kOk.
    int Exit() const { return m_failed ? kRefused : kOk; }

public slots:
    void OnItemChanged(const QString& vti_id, const QString& json) {
        // Films not collected by Load, including any added later, are ignored.
        if (!m_followed.contains(vti_id)) return;
        // Invalid JSON gives an empty object, which is shown as "waiting" and does not count as
        // done.
        const QJsonObject item = QJsonDocument::fromJson(json.toUtf8()).object();
        Show(item);
        if (Done(item)) {
            m_followed.remove(vti_id);
            if (item.value(QStringLiteral("error")).toInt() > 0) m_failed = true;
            // The code passed to exit becomes the return value of QCoreApplication::exec in Watch.
            if (Finished()) QCoreApplication::exit(Exit());
        }
    }

private:
    // A film is done at progress 100 or with any positive error.
    static bool Done(const QJsonObject& item) {
        return item.value(QStringLiteral("progress")).toDouble() >= 100.0 ||
               item.value(QStringLiteral("error")).toInt() > 0;
    }
    static void Show(const QJsonObject& item) {
        const double progress = ShownProgress(item);
        // The remaining time is shown only between 0 and 999998 seconds while the film is
        // unfinished; 42.7 prints as "42 s left".
        const qint64 left = static_cast<qint64>(item.value(QStringLiteral("remaining")).toDouble());
        QString extra;
        if (left >= 0 && left < 999999 && progress < 100.0)
            extra = QStringLiteral(" %1 s left").arg(left);
        std::printf("%s %s %6.2f%% %s%s %s\n",
                    qUtf8Printable(item.value(QStringLiteral("vti_id")).toString()),
                    qUtf8Printable(Bar(progress)), progress, qUtf8Printable(StateOf(item)),
                    qUtf8Printable(extra),
                    qUtf8Printable(item.value(QStringLiteral("title")).toString()));
        // Flushes so each line appears at once even when the output is piped.
        std::fflush(stdout);
    }

    QString m_only;
    // The films still being followed, keyed by vti_id; Finished reports true once it is empty.
    QMap<QString, QJsonObject> m_followed;
    // Once set, it stays set for the rest of the watch.
    bool m_failed = false;
};

int Watch(Client& client, const QStringList& args) {
    if (args.size() > 1) return BadArgument(QStringLiteral("watch takes at most one VTI"));
    const QString only = args.value(0);
    // Owns the service watcher and the Watcher, so both are destroyed when Watch returns.
    QObject holder;
    // Everything that ends the watch is in place before the first line is shown:
    // the program leaving the bus, and the library's changes (those made before
    // the first read are in it; later ones are queued until the loop runs).
    auto* owner = new QDBusServiceWatcher(QLatin1String(kService), client.Bus(),
                                          QDBusServiceWatcher::WatchForUnregistration, &holder);
    // Ends the loop with kFailed if the program drops its bus name mid-watch.
    QObject::connect(owner, &QDBusServiceWatcher::serviceUnregistered, &holder, [] {
        Fail(kFailed, QStringLiteral("the program left the bus"));
        QCoreApplication::exit(kFailed);
    });
    auto* watcher = new Watcher(only);
    watcher->setParent(&holder);
    // Starts the program when it is not running yet, so the subscription below
    // finds its owner.
    QDBusMessage pong;
    // A Ping on the standard Peer interface at "/" is used so that activation starts the program;
    // an error reply ends the watch with that reply's exit code.
    if (!client.Call("/", "org.freedesktop.DBus.Peer", QStringLiteral("Ping"), {}, pong))
        return client.Exit();
    // Connecting by SLOT signature needs Watcher's Q_OBJECT and the moc include at the end of the
    // file.
    if (!client.Bus().connect(QLatin1String(kService), QLatin1String(kLibraryPath),
                              QLatin1String(kLibraryInterface), QStringLiteral("ItemChanged"),
                              watcher, SLOT(OnItemChanged(QString, QString))))
        return Fail(kFailed, QStringLiteral("cannot follow the library's changes"));
    // What is shown comes from a read after the subscription, so no change is lost.
    QJsonArray items;
    if (!client.Items(items)) return client.Exit();
    // A named VTI must be in the library, otherwise the exit is kRefused without any output line.
    if (!only.isEmpty()) {
        bool known = false;
        for (const QJsonValue& v : items)
            known |= v.toObject().value(QStringLiteral("vti_id")).toString() == only;
        if (!known) return Fail(kRefused, QStringLiteral("%1 is not in the library").arg(only));
    }
    watcher->Load(items);
    // Nothing is left to follow, so the code is returned without entering the loop.
    if (watcher->Finished()) return watcher->Exit();
    return QCoreApplication::exec();
}

int Run(const QStringList& argv) {
    // Commands are taken from the arguments after the program name.
    if (argv.isEmpty()) return BadArgument(QStringLiteral("no command"));
    const QString command = argv.first();
    const QStringList args = argv.mid(1);
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        std::fputs(kUsage, stdout);
        return kOk;
    }
    auto needs = [&](int count) { return args.size() == count; };
    // Lists the commands with a fixed number of arguments; add, list and watch are checked on
    // their own below.
    static const QMap<QString, int> kArgCounts = {
        {QStringLiteral("status"), 1},     {QStringLiteral("get"), 1},
        {QStringLiteral("set"), 2},        {QStringLiteral("licence"), 2},
        {QStringLiteral("show"), 0},       {QStringLiteral("hide"), 0},
        {QStringLiteral("show-adult"), 0}, {QStringLiteral("release"), 0},
        {QStringLiteral("diagnostic"), 0},
    };
    // "set x", for example, fails with "set takes 2 argument(s)".
    if (kArgCounts.contains(command) && !needs(kArgCounts.value(command)))
        return BadArgument(
            QStringLiteral("%1 takes %2 argument(s)").arg(command).arg(kArgCounts.value(command)));

    // Read everything the command needs before touching the bus.
    QString xml;
    bool licenceOnly = false;
    bool json = false;
    if (command == QLatin1String("add")) {
        QStringList rest = args;
        // The flag is removed wherever it appears, so "add --licence-only V H f" also works.
        licenceOnly = rest.removeAll(QStringLiteral("--licence-only")) > 0;
        if (rest.size() != 3)
            return BadArgument(QStringLiteral("add takes VTI VHI (XMLFILE | -) [--licence-only]"));
        QFile file;
        // "-" reads standard input. Otherwise the comma operator sets the file name and then opens
        // it.
        const bool ok = rest[2] == QLatin1String("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(rest[2]), file.open(QIODevice::ReadOnly));
        // An unreadable file exits with 2 before the bus is contacted.
        if (!ok)
            return BadArgument(
                QStringLiteral("cannot read %1: %2").arg(rest[2], file.errorString()));
        xml = QString::fromUtf8(file.readAll());
    } else if (command == QLatin1String("list")) {
        if (args.size() > 1 || (args.size() == 1 && args[0] != QLatin1String("--json")))
            return BadArgument(QStringLiteral("list takes only --json"));
        json = !args.isEmpty();
    } else if (command != QLatin1String("watch") && !kArgCounts.contains(command)) {
        return BadArgument(QStringLiteral("unknown command '%1'").arg(command));
    }

    // Without a session bus there is nothing to activate, so this reports kNotRunning.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Fail(kNotRunning,
                    QStringLiteral("no D-Bus session bus: %1").arg(bus.lastError().message()));
    Client client(bus);
    QDBusMessage reply;

    if (command == QLatin1String("add")) {
        // The argument list without the flag is rebuilt here because the earlier copy was scoped
        // to the parsing block.
        QStringList rest = args;
        rest.removeAll(QStringLiteral("--licence-only"));
        // The fourth argument is 0 for a licence-only request and 1 otherwise.
        if (!client.Member(QStringLiteral("addDown"), {rest[0], rest[1], xml, licenceOnly ? 0 : 1},
                           reply))
            return client.Exit();
        const int code = reply.arguments().value(0).toInt();
        // -1 also counts as success; it covers a re-added film.
        if (code == 0 || code == -1) {
            Print(QStringLiteral("%1: %2").arg(code).arg(AddDownMeaning(code)));
            return kOk;
        }
        return Fail(
            kRefused,
            QStringLiteral("addDown refused with code %1: %2").arg(code).arg(AddDownMeaning(code)));
    }
    if (command == QLatin1String("status")) {
        if (!client.Member(QStringLiteral("status"), {args[0]}, reply)) return client.Exit();
        Print(reply.arguments().value(0).toString());
        return kOk;
    }
    if (command == QLatin1String("get")) {
        if (!client.Member(QStringLiteral("value"), {args[0]}, reply)) return client.Exit();
        Print(reply.arguments().value(0).toString());
        return kOk;
    }
    // A successful set prints nothing.
    if (command == QLatin1String("set"))
        return client.Member(QStringLiteral("put_value"), {args[0], args[1]}, reply)
                   ? kOk
                   : client.Exit();
    if (command == QLatin1String("licence")) {
        if (!client.Member(QStringLiteral("getLicenseFromUrl"), {args[0], args[1]}, reply))
            return client.Exit();
        if (reply.arguments().value(0).toBool()) {
            Print(QStringLiteral("licence acquired"));
            return kOk;
        }
        return Fail(kRefused, QStringLiteral("the licence could not be acquired"));
    }
    // showWindow gets 1 to show the window and 0 to hide it.
    if (command == QLatin1String("show") || command == QLatin1String("hide"))
        return client.Member(QStringLiteral("showWindow"),
                             {command == QLatin1String("show") ? 1 : 0}, reply)
                   ? kOk
                   : client.Exit();
    if (command == QLatin1String("show-adult"))
        return client.Member(QStringLiteral("showAdultWindow"), {1}, reply) ? kOk : client.Exit();
    // The property names are the command names themselves.
    if (command == QLatin1String("release") || command == QLatin1String("diagnostic")) {
        QString value;
        if (!client.Property(command, value)) return client.Exit();
        Print(value);
        return kOk;
    }
    if (command == QLatin1String("list")) {
        QJsonArray items;
        if (!client.Items(items)) return client.Exit();
        if (json)
            Print(
                QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Indented)).trimmed());
        else
            PrintTable(items);
        return kOk;
    }
    // Only watch can reach this point, because every other command has returned above or was
    // rejected as unknown.
    return Watch(client, args);
}

}  // namespace

int main(int argc, char** argv) {
    // The application object must exist before D-Bus is used and before Watch enters its event
    // loop.
    QCoreApplication app(argc, argv);
    return Run(app.arguments().mid(1));
}

#include "tavctl.moc"
