#pragma once
// The title-details text of a film: its description holds a fragment of optional
// top-level elements (year, directors/director, actors/actor, synopsis) from
// which the library and transfer pages show a short mark-up text.
#include <QString>

#include "online/DetailsTexts.h"

// Builds the mark-up text from a description. A fragment that does not parse is
// logged ("[UpdateDetails]Parser error : %s") and what was read before the error
// is used.
QString BuildTitleDetails(const QString& description, const IDetailsTexts& texts);
