// Values of the long options, read strictly: the whole word must be the
// number, with no sign or space where none belongs, nothing after it and no
// partial read.
#ifndef CONTROLS_STRICT_VALUES_H
#define CONTROLS_STRICT_VALUES_H

#include <cstdint>

// A decimal count of digits only (no sign, no space), at most `max`.
// Gives false, leaving `value` unchanged, for anything else.
bool read_whole_count(const char *text, uint32_t max, uint32_t &value);

// A decimal number as strtod reads it, in lo .. hi: no leading space, no
// trailing characters, no overflow or underflow; NaN is out of every range.
// An underflow is any nonzero value below the smallest normal double
// (2.2250738585072014e-308), so a word that reads as a subnormal is refused;
// zero itself is a value.
// Gives false, leaving `value` unchanged, for anything else.
bool read_whole_number(const char *text, double lo, double hi, double &value);

#endif
