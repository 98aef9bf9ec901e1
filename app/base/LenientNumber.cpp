/*
 * Reads the leading number of a text without locale rules. Each reader scans the characters
 * itself, and LeadingDouble passes only the accepted ASCII characters to strtod_l with a fixed "C"
 * locale. A decimal-comma locale therefore never changes the result.
 */
#include "app/base/LenientNumber.h"

#include <locale.h>
#include <stdlib.h>

#include <climits>
#include <string>

namespace lenient {
namespace {

bool IsSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}
bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Created once, on first use, and never freed.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

double LeadingDouble(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && IsSpace(text[i].unicode())) ++i;
    std::string number;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        number += static_cast<char>(text[i++].unicode());
    bool digits = false;
    while (i < n && IsDigit(text[i].unicode())) {
        number += static_cast<char>(text[i++].unicode());
        digits = true;
    }
    // Digits in the fraction count too, so ".5" reads 0.5 while "-." reads 0.
    if (i < n && text[i] == u'.') {
        number += '.';
        ++i;
        while (i < n && IsDigit(text[i].unicode())) {
            number += static_cast<char>(text[i++].unicode());
            digits = true;
        }
    }
    if (!digits) return 0.0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        std::string exponent = "e";
        if (j < n && (text[j] == u'+' || text[j] == u'-'))
            exponent += static_cast<char>(text[j++].unicode());
        bool expDigits = false;
        while (j < n && IsDigit(text[j].unicode())) {
            exponent += static_cast<char>(text[j++].unicode());
            expDigits = true;
        }
        if (expDigits) number += exponent;  // "1e" or "1e+" reads as 1
    }
    // For "  12.5e3x" the copied text is "12.5e3", which gives 12500.
    return strtod_l(number.c_str(), nullptr, CLocale());
}

qint64 LeadingInt64(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && IsSpace(text[i].unicode())) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // Accumulate towards the negative side, which holds one more value.
    qint64 value = 0;
    bool saturated = false;
    for (; i < n && IsDigit(text[i].unicode()); ++i) {
        const int d = text[i].unicode() - u'0';
        if (saturated) continue;
        // Tests value * 10 - d >= LLONG_MIN without overflowing. From -922337203685477580 a digit
        // 8 still fits and gives LLONG_MIN, while a 9 saturates.
        if (value < (LLONG_MIN + d) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - d;
    }
    if (saturated) return negative ? LLONG_MIN : LLONG_MAX;
    if (negative) return value;
    // The positive text "9223372036854775808" accumulates to LLONG_MIN, which has no positive
    // counterpart and so becomes LLONG_MAX.
    return value == LLONG_MIN ? LLONG_MAX : -value;
}

int LeadingDigits(QStringView text) {
    long long value = 0;
    for (qsizetype i = 0; i < text.size() && IsDigit(text[i].unicode()); ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // Stops as soon as the limit is reached; digits after it are not read.
        if (value >= INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

}  // namespace lenient
