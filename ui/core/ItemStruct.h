#pragma once
// One film of the library as the main window keeps it: what the download list
// says of it, its download state and its licence state.
#include <QString>
#include <cstdint>

#include "app/base/WorkerNotice.h"

// The rights of one action in a licence-state record.
struct LicenceRights {
    int32_t state = 0;  // 0 none, 1 not read, 2 limited, 3 unlimited
    int32_t count = 0;
    int64_t secondsLeft = 0;  // -2 unknown
};

struct ItemStruct {
    QString vti_id;
    QString vhi_id;
    QString title;
    QString siteUrl;
    QString posterPath;
    QString filmPath;
    QString subtitlePath;
    int32_t error = -1;  // -1 no state yet; 0 none; 2001 not enough disk space
    int32_t active = 0;
    int32_t adult = 0;
    int32_t initialising = 0;
    int32_t size = 0;  // MiB
    int64_t purchaseDate = 0;
    int64_t licenceReadAt = 0;
    int64_t remaining = -1;  // seconds; -1 unknown
    LicenceStateRecord licence;
    float progress = 0;

    // Play state 1 (not read) and seconds left -2: the licence must be read again.
    void SetLicenceUnknown();
    LicenceRights Play() const { return RightsAt(1); }
    LicenceRights Transfer() const { return RightsAt(5); }

private:
    LicenceRights RightsAt(int first) const;
};

// Error code of a download stopped for lack of disk space.
constexpr int32_t kErrNoDiskSpace = 2001;
