// Licences: the rights each model gives at the moment of issue, and signed
// licences fetched from the service that verify with the published key.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QUrl>

#include "app/base/PartnerConfig.h"
#include "service/LicenceIssuer.h"
#include "tests/service/ServiceFixture.h"
#include "tests/support/TestEnv.h"

using service::CatalogueTitle;
using service::LicenceIssuer;
using service::RightsModel;

namespace {

constexpr int64_t kNow = 1800000000;
constexpr int64_t kDay = 86400;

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
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].category, e.category);
    EXPECT_EQ(entries[0].counts, e.counts);
    EXPECT_EQ(entries[0].dates, e.dates);
}

}  // namespace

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
#ifndef KOVAL_SERVICE_HAVE_MEDIA
    GTEST_SKIP() << "built without the media layer";
#else
    service::Catalogue catalogue;
    ASSERT_TRUE(service::Catalogue::Parse(SmallCatalogueJson(), catalogue));
    service::ServiceOptions o;
    o.partnerFile = Path(QStringLiteral("partner.ini"));
    RunningService s(Path(QStringLiteral("service")), catalogue, o);
    if (!s.Ok() && s.Why().contains(QLatin1String("ffmpeg"))) GTEST_SKIP() << s.Why().toStdString();
    ASSERT_TRUE(s.Ok()) << s.Why().toStdString();

    QSettings ini(o.partnerFile, QSettings::IniFormat);
    const QByteArray publicKey =
        QByteArray::fromBase64(ini.value(QStringLiteral("Partner/LicenceKey")).toByteArray());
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
        if (t.value(QStringLiteral("rights")).toString() == QLatin1String("trailer")) {
            EXPECT_TRUE(url.isEmpty());
            continue;
        }
        const int64_t before = QDateTime::currentSecsSinceEpoch();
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
        // A licence altered in transit no longer verifies.
        QByteArray altered = QByteArray::fromStdString(r->body);
        altered.replace(d.keyId.toLatin1(), QByteArray(d.keyId.size(), '0'));
        media::LicenceDocument ignored;
        EXPECT_FALSE(media::ParseLicence(altered, publicKey, ignored));
        ++licensed;
    }
    EXPECT_EQ(licensed, 2);
    auto unknown = Get(client, "/licence.do?kid=0123456789ABCDEF0123456789ABCDEF");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
#endif
}
