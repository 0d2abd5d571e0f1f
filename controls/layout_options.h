// The three words that set the band layout, -b, -f and -s, read the same way
// by vocoder and vocoder-bands: the value as the run takes it (a lenient
// 32-bit count, a strtod ratio) and whether it is in range.
#ifndef CONTROLS_LAYOUT_OPTIONS_H
#define CONTROLS_LAYOUT_OPTIONS_H

#include <cstdint>
#include <cstdio>

// 32-bit strtoul in base 10: a magnitude above 4294967295 reads as
// 4294967295, a minus sign negates modulo 2^32, no leading digit reads as 0.
uint32_t read_unsigned32(const char *text);

// The fields the three words set.
struct LayoutFields {
    uint32_t &bandCount;
    uint32_t &filtersPerBand;
    double &formantShift;
};

// Reads `value`, the word after -b, -f or -s (`letter`), into its field;
// `end` is set to where the reading stopped (the value itself when no number
// was found there).  False when the value lies outside the option's range.
bool read_layout_value(char letter, const char *value, LayoutFields fields, const char *&end);

#endif
