#pragma once
// The four ways a double becomes text. Every writer goes through one of these so that
// hashes, exact messages, CSV cells and JSON agree byte for byte.

#include <string>

namespace lw::numfmt {

// Shortest round-trip text, always with a point or exponent: "100.0", "12.5", "1e-05", "1e+16".
// Used for JSON doubles, import-hash parts, the CSV export and audit texts.
std::string shortest(double value);
// Appends shortest(value) to `out` without a temporary string.
void append_shortest(std::string& out, double value);

// C's %g: six significant digits ("100", "12.3457", "1.23457e+06"). Shares and prices in messages.
std::string general(double value);

// C's %.2f: exactly two decimals ("5000.50", "-0.00"). Amounts in messages.
std::string two_decimals(double value);

// Round half to even at `decimals` places on the exact binary value, kept as a number.
double round_half_even(double value, int decimals);

}  // namespace lw::numfmt
