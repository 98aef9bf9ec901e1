#pragma once
// The lenient number readers of the download list and its users: the leading
// number of a text, else 0; too many digits saturate. Locale-independent.
#include <QStringView>
#include <QtGlobal>

namespace lenient {

// Like wcstod/_wtof: leading white space, an optional sign, digits with an optional
// "." and fraction, an optional exponent; the rest is ignored. No number: 0.
// Only decimal notation is read (no "inf", "nan" or hexadecimal). Out of range:
// +-HUGE_VAL on overflow, 0 (or a subnormal) on underflow, as strtod gives.
double LeadingDouble(QStringView text);

// Like _wtoi64: leading white space, an optional sign, decimal digits; no number: 0;
// saturates at the 64-bit limits.
qint64 LeadingInt64(QStringView text);

// The decimal digits at the very start of text (no blanks, no sign); none: 0;
// saturates at INT_MAX.
int LeadingDigits(QStringView text);

}  // namespace lenient
