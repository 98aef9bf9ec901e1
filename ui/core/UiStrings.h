#pragma once
// The interface strings the library model shows (balloons, the quit question),
// in French, the one selectable language. The full string table replaces this.
#include <QString>

// The text of a string identifier; "" when the model has none.
QString UiString(int id);
