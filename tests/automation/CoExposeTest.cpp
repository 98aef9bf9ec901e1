// The automation object's members as clients on the bus see them.
#include <QDBusArgument>
#include <QFile>
#include <QXmlStreamReader>

#include "app/base/Settings.h"
#include "tests/automation/AutomationFixture.h"

using CoExposeTest = AutomationFixture;

namespace {

// member -> "dispid/kind" read from an interface description.
QMap<QString, QString> Annotations(const QString& xml) {
    // Collects entries only while inside the interface named KOVAL.ICoExpose, so members of any
    // other interface in the same description never reach the map.
    QMap<QString, QString> out;
    QXmlStreamReader r(xml);
    // An empty member means no method or property is open, and annotations read then are ignored,
    // such as those placed directly under an interface.
    QString member, dispid, kind;
    bool inInterface = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            // inInterface is worked out again at every interface start, so only an exact match of
            // the name attribute turns collection on.
            if (r.name() == QLatin1String("interface"))
                inInterface =
                    r.attributes().value(QLatin1String("name")) == QLatin1String("KOVAL.ICoExpose");
            if (!inInterface) continue;
            if (r.name() == QLatin1String("method") || r.name() == QLatin1String("property")) {
                member = r.attributes().value(QLatin1String("name")).toString();
                // Clearing both values at each new member keeps a member that lacks one annotation
                // from taking the previous member's value.
                dispid.clear();
                kind.clear();
            } else if (r.name() == QLatin1String("annotation") && !member.isEmpty()) {
                const auto name = r.attributes().value(QLatin1String("name"));
                const QString value = r.attributes().value(QLatin1String("value")).toString();
                if (name == QLatin1String("KOVAL.DispId")) dispid = value;
                if (name == QLatin1String("KOVAL.Kind")) kind = value;
            }
        } else if (r.isEndElement()) {
            // The entry is written even when an annotation is missing. A member with Kind
            // "IObjectSafety" and no DispId becomes "/IObjectSafety". A second member of the same
            // name overwrites the first.
            if ((r.name() == QLatin1String("method") || r.name() == QLatin1String("property")) &&
                !member.isEmpty()) {
                out[member] = dispid + QLatin1Char('/') + kind;
                member.clear();
            }
            // Leaving any interface stops collection until a matching interface starts again.
            if (r.name() == QLatin1String("interface")) inInterface = false;
        }
    }
    return out;
}

}  // namespace

TEST_F(CoExposeTest, IntrospectionCarriesEveryDispatchIdentifierAndKind) {
    const ProcessResult r =
        Run(QStringLiteral("gdbus"),
            {QStringLiteral("introspect"), QStringLiteral("--session"), QStringLiteral("--xml"),
             QStringLiteral("--dest"), QStringLiteral("KOVAL.CoExpose"),
             QStringLiteral("--object-path"), QStringLiteral("/CoExpose")});
    // A non-zero exit means gdbus got no description from the service, so parsing its output would
    // be meaningless.
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // value and put_value share identifier 3 and differ only in kind. The maps are compared whole,
    // so an extra or missing member in the interface fails the test.
    const QMap<QString, QString> expected = {
        {QStringLiteral("addDown"), QStringLiteral("1/propget")},
        {QStringLiteral("status"), QStringLiteral("2/propget")},
        {QStringLiteral("value"), QStringLiteral("3/propget")},
        {QStringLiteral("put_value"), QStringLiteral("3/propput")},
        {QStringLiteral("getLicenseFromUrl"), QStringLiteral("4/propget")},
        {QStringLiteral("showWindow"), QStringLiteral("5/method")},
        {QStringLiteral("release"), QStringLiteral("6/propget")},
        {QStringLiteral("showAdultWindow"), QStringLiteral("8/method")},
        {QStringLiteral("diagnostic"), QStringLiteral("9/propget")},
        {QStringLiteral("GetInterfaceSafetyOptions"), QStringLiteral("/IObjectSafety")},
        {QStringLiteral("SetInterfaceSafetyOptions"), QStringLiteral("/IObjectSafety")},
    };
    EXPECT_EQ(Annotations(r.out), expected) << r.out.toStdString();
    // The description the program installs is the one it exports.
    EXPECT_EQ(Annotations(QString::fromUtf8(CCoExpose::InterfaceXml())), expected);
    // The exported description must carry this identifier text verbatim.
    EXPECT_TRUE(r.out.contains(QLatin1String("{5A19B659-6389-4B29-A9CD-EE990715D94A}")));
}

TEST_F(CoExposeTest, AGoodOrderIsTestedThenDownloaded) {
    // The trailing "-" goes with order bytes handed to Tavctl. The next test passes a file path in
    // that position instead.
    const ProcessResult add = Tavctl(
        {QStringLiteral("add"), QStringLiteral("A"), QStringLiteral("V1"), QStringLiteral("-")},
        OrderXml("A", QStringLiteral("Alpha")).toUtf8());
    ASSERT_EQ(add.code, 0) << add.err.toStdString();
    // The script prints the addDown result code first, here 0, followed by its message.
    EXPECT_TRUE(add.out.startsWith(QLatin1String("0: added")));
    EXPECT_TRUE(LogHas(QStringLiteral("[addDown]Added new ! vti_id : A")));
    EXPECT_TRUE(LogHas(QStringLiteral("Testing download vti_id : A")));
    // The purchase identifier given on the command line is stored as the record's Vhi_id.
    EXPECT_EQ(dm->GetDownloadValue(QStringLiteral("A"), listkey::Vhi_id), QStringLiteral("V1"));
    // The film is in the library at once: being tested, or already past its test.
    EXPECT_TRUE(
        (QStringList{QStringLiteral("testing"), QStringLiteral("downloading")})
            .contains(Tavctl({QStringLiteral("status"), QStringLiteral("A")}).out.trimmed()));
    const ProcessResult list = Tavctl({QStringLiteral("list")});
    EXPECT_TRUE(list.out.contains(QLatin1String("Alpha"))) << list.out.toStdString();

    // The test ends well, nothing else waits: the film downloads.
    ASSERT_TRUE(
        PumpUntil([&] { return Status(QStringLiteral("A")) == QLatin1String("downloading"); }));
    // Once downloading is reached it is still the state the script reports, not only the fixture's
    // own Status helper.
    EXPECT_EQ(Tavctl({QStringLiteral("status"), QStringLiteral("A")}).out.trimmed(),
              QStringLiteral("downloading"));
    // Progress is first awaited in the manager. The model is checked only after a Tick.
    ASSERT_TRUE(PumpUntil([&] { return dm->LiveProgress() > 0; }));
    model->Tick();
    EXPECT_GT(model->Find(QStringLiteral("A"))->progress, 0.0f);
}

// Every rejected order makes the script exit with 4. The specific addDown result appears in its
// error text as "code N".
TEST_F(CoExposeTest, AddDownResultCodesAndWhatTheyLeave) {
    struct Case {
        const char* id;
        QString xml;
        int code;
        const char* log;
        bool recordLeft;
    };
    // N6 is 3 << 20 = 3145728 characters after two unclosed tags, and gives code 1 like text that
    // is not XML at all. N5[x] carries a well-formed order but an identifier with brackets, which
    // gives code 10.
    const Case cases[] = {
        {"N1", QStringLiteral("not xml at all"), 1, "[addDown]No vod_item found in xml structure",
         false},
        // Megabytes that never close their elements.
        {"N6", QStringLiteral("<vod_title><title>") + QString(3 << 20, QLatin1Char('x')), 1,
         "[addDown]No vod_item found in xml structure", false},
        {"N2", QStringLiteral("<vod_item/>"), 2,
         "[addDown]Parser error... xml dump : '<vod_item/>'", false},
        {"N3", QStringLiteral("<vod_title><title>T</title></vod_title>"), 3,
         "[addDown]No movie url", false},
        {"N4", OrderXml("A", QString()), 4, "[addDown]No movie title", false},
        {"N5[x]", OrderXml("A"), 10, "[addDown]Invalid vti_id", false},
    };
    for (const Case& c : cases) {
        // All cases share one file path, rewritten for each case.
        QFile::remove(Path(QStringLiteral("xml")));
        WriteFile(Path(QStringLiteral("xml")), c.xml.toUtf8());
        const ProcessResult r = Tavctl({QStringLiteral("add"), QLatin1String(c.id),
                                        QStringLiteral("V"), Path(QStringLiteral("xml"))});
        // The exit code is 4 for every case, whatever addDown returned. Only the error text tells
        // the cases apart.
        EXPECT_EQ(r.code, 4) << c.id;
        EXPECT_TRUE(r.err.contains(QStringLiteral("code %1").arg(c.code)))
            << c.id << r.err.toStdString();
        EXPECT_TRUE(LogHas(QLatin1String(c.log))) << c.log;
        QStringList ids;
        // A rejected order must leave no record in the manager's item list and none in the model.
        dm->GetItemList(QString(), ids);
        EXPECT_FALSE(ids.contains(QLatin1String(c.id))) << c.id;
        EXPECT_EQ(model->Find(QLatin1String(c.id)), nullptr);
    }
}

TEST_F(CoExposeTest, AnEmptyIdAnswers101AndWritesNothing) {
    const QString list = dm->ListPath();
    const QByteArray before = ReadFile(list);
    // Calling over the bus directly, not through the script, shows the service's own answer to an
    // empty identifier.
    const ProcessResult r = Gdbus(QStringLiteral("addDown"), {QString(), QStringLiteral("V"),
                                                              OrderXml("A"), QStringLiteral("1")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // gdbus prints a one-value reply as a tuple, so "(int16 101,)" is the 16-bit result 101.
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("(int16 101,)"));
    // The list file must be byte-identical to its state before the call.
    EXPECT_EQ(ReadFile(list), before);
    QStringList ids;
    dm->GetItemList(QString(), ids);
    EXPECT_TRUE(ids.isEmpty());

    // status without an identifier: S_FALSE and no string.
    const ProcessResult s = Gdbus(QStringLiteral("status"), {QString()});
    // gdbus exits non-zero when the reply is an error rather than a value.
    EXPECT_NE(s.code, 0);
    EXPECT_TRUE(s.err.contains(QLatin1String("KOVAL.Error.False"))) << s.err.toStdString();
    // Through the script, the same empty-identifier status is a failure exit of 4.
    EXPECT_EQ(Tavctl({QStringLiteral("status"), QString()}).code, 4);
}

TEST_F(CoExposeTest, ReAddAsksForALicenceOrStartsTheRunningFilm) {
    ASSERT_EQ(object->addDown(QStringLiteral("A"), QStringLiteral("V"), OrderXml("A"), 1), 0);
    // A must be the running download before the re-adds below, so they meet the running-film case.
    ASSERT_TRUE(PumpUntil([&] { return dm->Current() == QLatin1String("A") && dm->IsRunning(); }));
    ASSERT_EQ(object->addDown(QStringLiteral("B"), QStringLiteral("V"), OrderXml("B"), 1), 0);
    // B is added while A runs and waits as idle, giving the waiting-film case.
    ASSERT_TRUE(PumpUntil([&] { return Status(QStringLiteral("B")) == QLatin1String("idle"); }));
    // Counts A's start messages so a restart shows as exactly one more than before.
    const auto started = [&] {
        return LogMessages().count(QStringLiteral("Download started vti_id : A"));
    };
    const qsizetype startsBefore = started();

    // Licence only: the running download is left alone.
    const ProcessResult licence =
        Tavctl({QStringLiteral("add"), QStringLiteral("A"), QStringLiteral("V"),
                QStringLiteral("-"), QStringLiteral("--licence-only")},
               OrderXml("A").toUtf8());
    // A licence-only re-add answers -1, which the script prints as the prefix of its output.
    EXPECT_EQ(licence.code, 0) << licence.err.toStdString();
    EXPECT_TRUE(licence.out.startsWith(QLatin1String("-1:")));
    // newLicences lists each film a licence was requested for, here only A.
    EXPECT_EQ(newLicences, QStringList{QStringLiteral("A")});
    EXPECT_TRUE(LogHas(QStringLiteral("[addDown]Re-added - just license  ! vti_id : A")));
    // The start count and the current download are both unchanged: a licence-only re-add touches
    // neither.
    EXPECT_EQ(started(), startsBefore);
    EXPECT_EQ(dm->Current(), QStringLiteral("A"));

    // Download wanted for the running film: started again, not tested.
    EXPECT_EQ(object->addDown(QStringLiteral("A"), QStringLiteral("V"), OrderXml("A"), 1),
              CCoExpose::kCodeUnset);
    // The running film is started again without a test, and the test-refusal message never
    // appears.
    EXPECT_TRUE(LogHas(QStringLiteral("[addDown]Re-added - just download  ! vti_id : A")));
    EXPECT_EQ(started(), startsBefore + 1);
    EXPECT_FALSE(LogHas(QStringLiteral("[TestDownload]Can't test current running download")));

    // Download wanted for a waiting film: tested, shown as testing.
    EXPECT_EQ(object->addDown(QStringLiteral("B"), QStringLiteral("V"), OrderXml("B"), 7),
              CCoExpose::kCodeUnset);
    // B is not running, so the same call sends it through the test path instead.
    EXPECT_EQ(Status(QStringLiteral("B")), QStringLiteral("testing"));
}

TEST_F(CoExposeTest, StatusOfUnknownAndFailedFilms) {
    // An identifier the manager never saw reads as not_found rather than as an error.
    EXPECT_EQ(Tavctl({QStringLiteral("status"), QStringLiteral("nobody")}).out.trimmed(),
              QStringLiteral("not_found"));
    ASSERT_EQ(object->addDown(QStringLiteral("A"), QStringLiteral("V"), OrderXml("A"), 1), 0);
    // A state of 7 pushed into the model reads back through the script as "error:" followed by
    // that number.
    model->OnDownloadState(QStringLiteral("A"), 7);
    EXPECT_EQ(Tavctl({QStringLiteral("status"), QStringLiteral("A")}).out.trimmed(),
              QStringLiteral("error:7"));
}

TEST_F(CoExposeTest, SafetyOptionsAreKeptPerClientConnection) {
    const QString iid = QStringLiteral("{B864E7DD-14A9-4A2D-992A-20217AB1917C}");
    {
        // Two named connections act as separate clients. The block closes both objects before the
        // connections are dropped from the bus.
        QDBusConnection page = Client(QStringLiteral("page"));
        QDBusConnection other = Client(QStringLiteral("other"));

        // A request with values 2 and 2 is refused as KOVAL.Error.Fail, while 1 and 1 is accepted
        // for the same connection.
        QDBusMessage r = CallFrom(page, QStringLiteral("SetInterfaceSafetyOptions"), {iid, 2u, 2u});
        EXPECT_EQ(r.errorName(), QStringLiteral("KOVAL.Error.Fail"));
        r = CallFrom(page, QStringLiteral("SetInterfaceSafetyOptions"), {iid, 1u, 1u});
        EXPECT_EQ(r.type(), QDBusMessage::ReplyMessage) << r.errorMessage().toStdString();
        r = CallFrom(page, QStringLiteral("GetInterfaceSafetyOptions"), {iid});
        ASSERT_EQ(r.type(), QDBusMessage::ReplyMessage);
        // The reply's first value is 1 for both clients. Only the second differs per connection: 1
        // after page's set, and 0 for other, which never set anything.
        EXPECT_EQ(r.arguments(), (QVariantList{1u, 1u}));
        // Another client starts from 0; an interface the object lacks is refused.
        r = CallFrom(other, QStringLiteral("GetInterfaceSafetyOptions"),
                     {QStringLiteral("{00020400-0000-0000-c000-000000000046}")});
        EXPECT_EQ(r.arguments(), (QVariantList{1u, 0u}));
        r = CallFrom(other, QStringLiteral("GetInterfaceSafetyOptions"),
                     {QStringLiteral("{11111111-0000-0000-C000-000000000046}")});
        // An identifier the object does not implement is refused as NoInterface.
        EXPECT_EQ(r.errorName(), QStringLiteral("KOVAL.Error.NoInterface"));
        r = CallFrom(other, QStringLiteral("SetInterfaceSafetyOptions"),
                     {QStringLiteral("IFoo"), 1u, 1u});
        // A name that is not a bracketed identifier is refused the same way.
        EXPECT_EQ(r.errorName(), QStringLiteral("KOVAL.Error.NoInterface"));
        // Each connection that has called is counted once, giving 2.
        EXPECT_EQ(object->ClientCount(), 2);
    }

    // Disconnecting is noticed by the service only later, so the count is pumped down to 0 rather
    // than read at once.
    QDBusConnection::disconnectFromBus(QStringLiteral("page"));
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    EXPECT_TRUE(PumpUntil([&] { return object->ClientCount() == 0; }));
    // Each of the two clients took exactly one lock and released it on leaving.
    EXPECT_EQ(locks, 2);
    EXPECT_EQ(unlocks, 2);
}

TEST_F(CoExposeTest, ValuesOfAnyNameAndTheReadLimit) {
    struct Case {
        QString name, value, readBack;
    };
    const Case cases[] = {
        {QStringLiteral("plain"), QStringLiteral("1"), QStringLiteral("1")},
        {QStringLiteral("a/b\\c=[d];e f"), QStringLiteral(u"é ü \u4e2d\n2"),
         QStringLiteral(u"é ü \u4e2d\n2")},
        // 260 characters fill the 520-byte buffer; one more reads as missing.
        {QStringLiteral("fits"), QString(260, QLatin1Char('v')), QString(260, QLatin1Char('v'))},
        {QStringLiteral("over"), QString(261, QLatin1Char('v')), QString()},
        {QStringLiteral("long"), QString(4000, QLatin1Char('w')), QString()},
    };
    for (const Case& c : cases) {
        // Storing succeeds for every case, including those over the read limit; only reading them
        // back comes up empty.
        EXPECT_EQ(Tavctl({QStringLiteral("set"), c.name, c.value}).code, 0) << c.name.toStdString();
        const ProcessResult got = Tavctl({QStringLiteral("get"), c.name});
        EXPECT_EQ(got.code, 0);
        // chopped(1) drops only the script's final newline, so blanks and the newline inside a
        // value are compared exactly.
        EXPECT_EQ(got.out.chopped(1), c.readBack) << c.name.toStdString();
        // Reading in-process through Settings hits the same limit as the script.
        EXPECT_EQ(Settings::Get(c.name), c.readBack);
    }
    // Beyond what the registry holds: refused, nothing stored.
    {
        QDBusConnection page = Client(QStringLiteral("page"));
        // This goes straight over the bus; the empty read afterwards shows no part of the value
        // was kept.
        QDBusMessage r = CallFrom(page, QStringLiteral("put_value"),
                                  {QStringLiteral("huge"), QString(600000, QLatin1Char('x'))});
        EXPECT_EQ(r.errorName(), QStringLiteral("KOVAL.Error.InvalidArg"));
        r = CallFrom(page, QStringLiteral("value"), {QStringLiteral("huge")});
        EXPECT_EQ(r.arguments().value(0).toString(), QString());
    }
    // The page connection is dropped after its object left scope, so the next test starts without
    // it.
    QDBusConnection::disconnectFromBus(QStringLiteral("page"));
}

TEST_F(CoExposeTest, WindowLicenceVersionAndReport) {
    // show-adult and hide switch the model's visibility, and show then makes the view visible.
    EXPECT_EQ(Tavctl({QStringLiteral("show-adult")}).code, 0);
    EXPECT_TRUE(model->IsVisible());
    EXPECT_EQ(Tavctl({QStringLiteral("hide")}).code, 0);
    EXPECT_FALSE(model->IsVisible());
    EXPECT_EQ(Tavctl({QStringLiteral("show")}).code, 0);
    EXPECT_TRUE(view.Visible());

    EXPECT_EQ(Tavctl({QStringLiteral("licence"), QStringLiteral("A"),
                      QStringLiteral("http://127.0.0.1:1/l")})
                  .code,
              0);
    const ProcessResult refused =
        Tavctl({QStringLiteral("licence"), QStringLiteral("A"), QStringLiteral("http://x/l")});
    EXPECT_EQ(refused.code, 4);
    // Both calls reached licenceRequests, so the refused one was still recorded as a request.
    EXPECT_EQ(licenceRequests.size(), 2);

    // release prints the program's version, and diagnostic prints a fixed description string.
    EXPECT_EQ(Tavctl({QStringLiteral("release")}).out.trimmed(), Settings::ProgramVersion());
    EXPECT_EQ(Tavctl({QStringLiteral("diagnostic")}).out.trimmed(),
              QStringLiteral("player 2,0; licences 1.0"));
}

TEST_F(CoExposeTest, ManyClientsAtOnceAndClientsThatLeaveMidCall) {
    // A is added first so every status call below names a film the manager holds.
    ASSERT_EQ(object->addDown(QStringLiteral("A"), QStringLiteral("V"), OrderXml("A"), 1), 0);
    std::vector<std::unique_ptr<QProcess>> clients;
    // Of 24 clients, those with i % 3 == 2 (i = 2, 5, ..., 23, eight in all) call through gdbus
    // and are killed. The other sixteen use the script.
    for (int i = 0; i < 24; ++i) {
        auto p = std::make_unique<QProcess>();
        if (i % 3 == 2) {
            // Calls and is killed without waiting for the answer.
            p->start(QStringLiteral("gdbus"),
                     {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                      QStringLiteral("KOVAL.CoExpose"), QStringLiteral("--object-path"),
                      QStringLiteral("/CoExpose"), QStringLiteral("--method"),
                      QStringLiteral("KOVAL.ICoExpose.status"), QStringLiteral("A")});
        } else {
            // TAVCTL_BIN is the script binary's path, supplied when the tests are built.
            p->start(QStringLiteral(TAVCTL_BIN), {QStringLiteral("status"), QStringLiteral("A")});
        }
        clients.push_back(std::move(p));
    }
    // Starting at 2 in steps of 3 picks exactly the indices sent through gdbus above.
    for (size_t i = 2; i < clients.size(); i += 3) {
        // Waiting for the start means the kill hits a running process, most likely in mid-call.
        // The result of the wait is not checked.
        clients[i]->waitForStarted(5000);
        clients[i]->kill();
    }
    // Pumping events here lets the service answer the clients while they run.
    ASSERT_TRUE(PumpUntil([&] {
        return std::all_of(clients.begin(), clients.end(),
                           [](const auto& p) { return p->state() == QProcess::NotRunning; });
    }));
    // The order's test may end meanwhile: every answer is one of its two states.
    const QStringList states{QStringLiteral("testing"), QStringLiteral("downloading")};
    for (size_t i = 0; i < clients.size(); ++i) {
        // Killed clients have no exit code or output worth checking.
        if (i % 3 == 2) continue;
        EXPECT_EQ(clients[i]->exitCode(), 0) << i;
        EXPECT_TRUE(
            states.contains(QString::fromUtf8(clients[i]->readAllStandardOutput()).trimmed()))
            << i;
    }
    // Every client that called held one lock until it left the bus.
    EXPECT_TRUE(PumpUntil([&] { return object->ClientCount() == 0; }));
    // Killed callers that did connect must also have released their lock. At least the sixteen
    // finishing clients took one.
    EXPECT_EQ(locks, unlocks);
    EXPECT_GE(locks, 16);
    // After the crowd the service still answers normally for A.
    EXPECT_TRUE(
        states.contains(Tavctl({QStringLiteral("status"), QStringLiteral("A")}).out.trimmed()));
}
