/*
 * Each call builds a new store checked with the configured licenceKey.
 */
#include "rights/ProgramLicences.h"

#include "app/base/PartnerConfig.h"

std::shared_ptr<const media::LicenceStore> ProgramLicenceStore() {
    return std::make_shared<media::LicenceStore>(PartnerConfig::Get().licenceKey);
}
