#pragma once
// The "oldboy" verb: every film of the list is refreshed from the service.
class CDM;

// For each item in list order: fetch its title XML from the service, update the
// record from it (no purchase identifier), then download its poster (file 0) into
// the film's own folder under the name the address ends with. A poster name that
// would not name a file inside that folder, or an address outside the allowed
// download servers, is refused and logged.
void RefreshItemsFromService(CDM& manager);
