#pragma once
// The licence store the program's readers look in: the per-user store, checked
// with the service's public key from partner.ini.
#include <memory>

#include "platform/media/Licence.h"

std::shared_ptr<const media::LicenceStore> ProgramLicenceStore();
