// libFuzzer target: a recommendations document of any bytes.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "online/CRecommendationsJob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    RecommendationSlots titles;
    int asked = 0;
    const int status = CRecommendationsJob::ReadRecommendations(
        text, titles, [&](const QString&, QImage&) { ++asked; });
    // Only status codes 0, 2, 3 and 4 pass. The callback, counted in asked, may be called at most
    // kRecommendationSlots times.
    if (status < 0 || status > 4 || status == 1 || asked > kRecommendationSlots) std::abort();
    return 0;
}
