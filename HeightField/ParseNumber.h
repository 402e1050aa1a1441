// Checked parsing of the numbers read from files and from the command line.
//
// Every parser takes the whole text or nothing: a sign and digits for an integer, and refuses
// trailing junk ("1abc"), other notations ("1e3", "2.5" where a whole number is wanted), empty
// text, leading blanks and values outside the target type, instead of wrapping or saturating.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace ParseNumber {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole decimal integer occupying all of `text`.
inline bool WholeLong(const char* text, long& out) {
    if (text == nullptr) return false;
    const char* p = text;
    if (*p == '+' || *p == '-') p++;
    if (!IsDigit(*p)) return false;  // also refuses leading blanks, which strtol would skip
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno == ERANGE || *end != '\0') return false;
    out = value;
    return true;
}

// The integer at the start of `text` (sign and digits), `*end` set past it. False when no digit
// comes first or the value does not fit a long. The caller decides what may follow.
inline bool LeadingLong(const char* text, long& out, const char** end) {
    const char* p = text;
    if (*p == '+' || *p == '-') p++;
    if (!IsDigit(*p)) return false;
    char* stop = nullptr;
    errno = 0;
    long value = std::strtol(text, &stop, 10);
    if (errno == ERANGE) return false;
    out = value;
    *end = stop;
    return true;
}

enum class FloatResult {
    kOk,
    kNotANumber,  // text that is no number at all, or a number with junk after it
    kOutOfRange,  // a finite number whose magnitude exceeds float (1e39)
};

// A float occupying all of `text`. "inf" and "nan" parse (as themselves); a value too large for
// float is kOutOfRange rather than infinity. Values too small for float round towards zero.
inline FloatResult WholeFloat(const char* text, float& out) {
    if (text == nullptr || *text == '\0' || *text == ' ' || *text == '\t' || *text == '\n') {
        return FloatResult::kNotANumber;
    }
    char* end = nullptr;
    errno = 0;
    float value = std::strtof(text, &end);
    if (end == text || *end != '\0') return FloatResult::kNotANumber;
    if (errno == ERANGE && std::isinf(value)) return FloatResult::kOutOfRange;
    out = value;
    return FloatResult::kOk;
}

}  // namespace ParseNumber
