/*
 * Turns doubles into text, and rounds them by way of text. append_shortest builds the shortest
 * round-trip form and shortest merely wraps it, while the fixed C formats and round_half_even
 * print through snprintf into a local buffer. No function here keeps state between calls.
 */
#include "app/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace lw::numfmt {

void append_shortest(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  // Scientific form gives the shortest digits and the decimal exponent.
  char buf[64];
  // 12.5 arrives as "1.25e+01", which the steps below split into the digits 125 and the exponent
  // 1.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const size_t epos = sci.find('e');
  std::string digits;
  digits.reserve(20);
  for (size_t i = 0; i < epos; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a '+' is stepped over first.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

  if (negative) out.push_back('-');
  const int ndigits = static_cast<int>(digits.size());
  // Exponents from -4 to 15 are written out in full: 0.0001 stays plain, while 1e-05 and 1e+16
  // take the exponent form.
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else if (exponent + 1 >= ndigits) {
      // For 100 the digits are "1" and the exponent is 2, so two zeros follow and then ".0".
      out += digits;
      out.append(static_cast<size_t>(exponent + 1 - ndigits), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(exponent + 1), std::string::npos);
    }
    return;
  }
  out.push_back(digits[0]);
  if (ndigits > 1) {
    out.push_back('.');
    out.append(digits, 1, std::string::npos);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  const int absexp = exponent < 0 ? -exponent : exponent;
  if (absexp < 10) out.push_back('0');
  out += std::to_string(absexp);
}

std::string shortest(double value) {
  std::string out;
  append_shortest(out, value);
  return out;
}

std::string general(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", value);
  return buf;
}

std::string two_decimals(double value) {
  // The largest double has 309 digits before the point, so sign, point and decimals still fit.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

double round_half_even(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // glibc's printf rounds the exact binary value, ties to even; reading it back gives the
  // correctly rounded double.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return std::strtod(buf, nullptr);
}

}  // namespace lw::numfmt
