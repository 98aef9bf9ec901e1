#pragma once
// The interface language: the one-entry language table and the "Language" setting.
#include <QString>

// Primary language numbers of the table, in order (French only).
extern const int kLanguageTable[1];

// Applies a "Language" setting value: empty selects the first entry; a number
// minus 1024 that equals an entry selects it; anything else changes nothing.
// Sets the process's default locale; returns the index into the table, or -1
// when unchanged.
int ApplyLanguageSetting(const QString& value);
// The table index in use (0 at start).
int LanguageIndex();
