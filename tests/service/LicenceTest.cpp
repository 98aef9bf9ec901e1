// Licences: the rights each model gives at the moment of issue, and signed
// licences fetched from the service that verify with the published key.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QUrl>

#include "app/base/PartnerConfig.h"
#include "platform/media/AsfHeader.h"
#include "platform/media/FilmReader.h"
#include "service/LicenceIssuer.h"
#include "tests/service/ServiceFixture.h"
#include "tests/support/TestEnv.h"

using service::CatalogueTitle;
using service::LicenceIssuer;
using service::RightsModel;

namespace {

// A fixed issue time makes every expected date an exact number; kDay is one day in seconds.
constexpr int64_t kNow = 1800000000;
constexpr int64_t kDay = 86400;

// One rights entry for an action; category -1 means the licence must have no entry for that action
// at all.
struct Expected {
    int category = -1;  // -1: no entry for the action
    QList<uint32_t> counts;
    QList<int64_t> dates;
};

struct ModelCase {
    RightsModel model;
    int days, count;
    Expected play, transfer;
};

// With kNow fixed, a 2-day rental must end at kNow + 172800. The expired rental's window is the 2
// days from kNow - 3 days to kNow - 1 day. Plays carries its count (3), first use carries no dates
// at issue, transfer adds a transfer entry with count 1, and a trailer has no entry for either
// action.
const ModelCase kModels[] = {
    {RightsModel::Unlimited, 0, 0, {1, {}, {}}, {1, {}, {}}},
    {RightsModel::Rental, 2, 0, {4, {}, {kNow + 2 * kDay}}, {}},
    {RightsModel::RentalExpired, 2, 0, {5, {}, {kNow - 3 * kDay, kNow - kDay}}, {}},
    {RightsModel::Plays, 0, 3, {2, {3}, {}}, {}},
    {RightsModel::FirstUse, 31, 0, {9, {}, {}}, {}},
    {RightsModel::Transfer, 0, 1, {1, {}, {}}, {2, {1}, {}}},
    {RightsModel::Trailer, 0, 0, {}, {}},
};

void ExpectAction(const media::LicenceDocument& d, const char* action, const Expected& e) {
    SCOPED_TRACE(action);
    const auto entries = d.rights.value(QLatin1String(action));
    if (e.category < 0) {
        EXPECT_TRUE(entries.isEmpty());
        return;
    }
    // Exactly one entry per action; a second entry for the same action fails here even if the
    // first matches.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].category, e.category);
    EXPECT_EQ(entries[0].counts, e.counts);
    EXPECT_EQ(entries[0].dates, e.dates);
}

// Reads the whole data section from dataOffset to dataEnd. Read may return fewer bytes than asked,
// so it loops. A zero or negative return stops the loop, and the array is cut to the bytes
// actually read so no uninitialized bytes are compared.
QByteArray DataPackets(media::FilmReader& reader) {
    const media::AsfHeader& h = reader.Header();
    QByteArray out(int(h.dataEnd - h.dataOffset), Qt::Uninitialized);
    int64_t done = 0;
    while (done < out.size()) {
        const int64_t n =
            reader.Read(int64_t(h.dataOffset) + done, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += n;
    }
    out.truncate(int(done));
    return out;
}

// The packaged film: region tags, typed attributes, protection naming the key id
// and licence URL (none for an unprotected film), and data that decrypts to the
// clear film's data.
void ExpectFilm(const QString& film, const QString& clear, const CatalogueTitle& t,
                const QString& keyId, const QString& licenceUrl, const QByteArray& key) {
    SCOPED_TRACE(film.toStdString());
    media::AsfHeader h;
    ASSERT_TRUE(media::ReadAsfHeader(film, h).ok());
    EXPECT_EQ(h.AudioLanguages(), QStringList({QStringLiteral("fr-fr"), QStringLiteral("en-us")}));
    EXPECT_EQ(h.VideoSize(), QSize(320, 240));
    ASSERT_NE(h.Attribute(QStringLiteral("Title")), nullptr);
    EXPECT_EQ(h.Attribute(QStringLiteral("Title"))->text, t.title);
    ASSERT_NE(h.Attribute(QStringLiteral("WM/VodTitleId")), nullptr);
    EXPECT_EQ(h.Attribute(QStringLiteral("WM/VodTitleId"))->type, media::AttributeType::Dword);
    EXPECT_EQ(h.Attribute(QStringLiteral("WM/VodTitleId"))->number, t.vtiId.toULongLong());
    // Protection must be present exactly when a key id is expected, so an unprotected film must
    // not carry one.
    EXPECT_EQ(h.protection.present, !keyId.isEmpty());
    if (!keyId.isEmpty()) {
        EXPECT_EQ(h.protection.keyId, keyId);
        EXPECT_EQ(h.protection.licenceUrl, licenceUrl);
    }
    media::FilmReader packaged, original;
    ASSERT_TRUE(key.isEmpty() ? packaged.OpenWithKey(film, QByteArray())
                              : packaged.OpenWithKey(film, key));
    ASSERT_TRUE(original.OpenWithKey(clear, QByteArray()));
    const QByteArray data = DataPackets(packaged);
    EXPECT_GT(data.size(), 10000);
    // The packaged film's data, decrypted with the licence key when there is one, must match the
    // clear film byte for byte; the size check keeps an empty read from passing.
    EXPECT_TRUE(data == DataPackets(original));
    // Reading the raw file at the same offset must not already give the clear bytes; otherwise the
    // key would not have been needed.
    if (!key.isEmpty()) {
        QFile raw(film);
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
        raw.seek(qint64(h.dataOffset));
        EXPECT_FALSE(raw.read(data.size()) == data) << "the film on the server is not encrypted";
    }
}

}  // namespace

// For each model, the issued document must echo the key id, content key and issue time, and carry
// the play and transfer entries from the table.
TEST(LicenceDocumentTest, RightsFollowTheModelAtIssueTime) {
    const QByteArray key(16, '\x5a');
    for (const ModelCase& m : kModels) {
        SCOPED_TRACE(service::Catalogue::RightsName(m.model).toStdString());
        CatalogueTitle t;
        t.rights = m.model;
        t.days = m.days;
        t.count = m.count;
        const media::LicenceDocument d =
            LicenceIssuer::Document(t, QStringLiteral("AB"), key, kNow);
        EXPECT_EQ(d.keyId, QLatin1String("AB"));
        EXPECT_EQ(d.contentKey, key);
        EXPECT_EQ(d.issued, kNow);
        ExpectAction(d, media::kActionPlay, m.play);
        ExpectAction(d, media::kActionTransfer, m.transfer);
    }
}

class LicenceServiceTest : public TestEnv {};

// A licence fetched from a title's licence_url verifies with the key of the
// partner file, names the film's key id and carries its rights model, with
// dates computed when it was issued; unknown key ids get no licence.
TEST_F(LicenceServiceTest, SignedLicenceVerifiesWithThePublishedKey) {
    service::Catalogue catalogue;
    // The service is started with this catalogue and writes its partner file to the given path,
    // which the test reads back for the verification key.
    ASSERT_TRUE(service::Catalogue::Parse(SmallCatalogueJson(), catalogue));
    service::ServiceOptions o;
    o.partnerFile = Path(QStringLiteral("partner.ini"));
    RunningService s(Path(QStringLiteral("service")), catalogue, o);
    // Only a failure whose reason mentions ffmpeg skips the test; any other start failure fails
    // it.
    if (!s.Ok() && s.Why().contains(QLatin1String("ffmpeg"))) GTEST_SKIP() << s.Why().toStdString();
    ASSERT_TRUE(s.Ok()) << s.Why().toStdString();

    QSettings ini(o.partnerFile, QSettings::IniFormat);
    const QByteArray publicKey =
        QByteArray::fromBase64(ini.value(QStringLiteral("Partner/LicenceKey")).toByteArray());
    // The key is stored base64-encoded and must decode to 32 bytes.
    ASSERT_EQ(publicKey.size(), 32);

    auto client = s.Client();
    auto cat = Get(client, "/catalogue.json");
    ASSERT_TRUE(cat);
    const QJsonArray titles = QJsonDocument::fromJson(QByteArray::fromStdString(cat->body))
                                  .object()
                                  .value(QStringLiteral("titles"))
                                  .toArray();
    int licensed = 0;
    for (const QJsonValue& v : titles) {
        const QJsonObject t = v.toObject();
        const QString url = t.value(QStringLiteral("licence_url")).toString();
        SCOPED_TRACE(t.value(QStringLiteral("vti_id")).toString().toStdString());
        // Trailer titles have no licence URL; their film must be unprotected and match the clear
        // film read without a key.
        if (t.value(QStringLiteral("rights")).toString() == QLatin1String("trailer")) {
            EXPECT_TRUE(url.isEmpty());
            const QString vti = t.value(QStringLiteral("vti_id")).toString();
            ExpectFilm(Path(QStringLiteral("service/films/%1.wmv").arg(vti)),
                       Path(QStringLiteral("service/clear/%1.wmv").arg(vti)), *catalogue.Find(vti),
                       QString(), QString(), QByteArray());
            continue;
        }
        // The issue time is checked to lie between the clock before and after the request.
        const int64_t before = QDateTime::currentSecsSinceEpoch();
        // Only the path and query of the licence URL are sent, since the client already targets
        // the running service.
        auto r = Get(client,
                     QUrl(url).toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
        const int64_t after = QDateTime::currentSecsSinceEpoch();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        media::LicenceDocument d;
        QString why;
        ASSERT_TRUE(media::ParseLicence(QByteArray::fromStdString(r->body), publicKey, d, &why))
            << why.toStdString();
        EXPECT_EQ(d.keyId, t.value(QStringLiteral("key_id")).toString());
        EXPECT_EQ(d.contentKey.size(), 16);
        EXPECT_GE(d.issued, before);
        EXPECT_LE(d.issued, after);
        const CatalogueTitle* c = catalogue.Find(t.value(QStringLiteral("vti_id")).toString());
        ASSERT_NE(c, nullptr);
        // The expected document is rebuilt from the licence's own key id, content key and issue
        // time, so the rights, dates included, must match it exactly.
        const media::LicenceDocument model =
            LicenceIssuer::Document(*c, d.keyId, d.contentKey, d.issued);
        EXPECT_EQ(d.rights.keys(), model.rights.keys());
        for (const QString& action : model.rights.keys()) {
            ASSERT_EQ(d.rights[action].size(), model.rights[action].size());
            for (int i = 0; i < model.rights[action].size(); ++i) {
                EXPECT_EQ(d.rights[action][i].category, model.rights[action][i].category);
                EXPECT_EQ(d.rights[action][i].counts, model.rights[action][i].counts);
                EXPECT_EQ(d.rights[action][i].dates, model.rights[action][i].dates);
            }
        }
        // The film names this licence and plays with its key: its data packets
        // decrypt to those of ffmpeg's clear film.
        const QString vti = t.value(QStringLiteral("vti_id")).toString();
        ExpectFilm(Path(QStringLiteral("service/films/%1.wmv").arg(vti)),
                   Path(QStringLiteral("service/clear/%1.wmv").arg(vti)), *c, d.keyId, url,
                   d.contentKey);

        // A licence whose text was altered in transit no longer verifies.
        QJsonObject envelope = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object();
        QByteArray text =
            QByteArray::fromBase64(envelope.value(QStringLiteral("licence")).toString().toLatin1());
        ASSERT_TRUE(text.contains(d.keyId.toLatin1()));
        // Replacing the key id with as many '0' characters keeps the length the same, so only the
        // signature check can reject the altered text.
        text.replace(d.keyId.toLatin1(), QByteArray(d.keyId.size(), '0'));
        envelope[QStringLiteral("licence")] = QString::fromLatin1(text.toBase64());
        media::LicenceDocument ignored;
        EXPECT_FALSE(media::ParseLicence(QJsonDocument(envelope).toJson(), publicKey, ignored));
        ++licensed;
    }
    // Exactly two titles in the small catalogue have a licence URL; a trailer is skipped before
    // this count.
    EXPECT_EQ(licensed, 2);
    // A key id that no title has gets a 404 instead of a licence.
    auto unknown = Get(client, "/licence.do?kid=0123456789ABCDEF0123456789ABCDEF");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}
