/*
 * Prints the failed condition to stderr, then aborts the process.
 */
#include "fuzz_input.hpp"

#include <cstdio>
#include <cstdlib>

namespace lw::fuzz {

void property_failed(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

}  // namespace lw::fuzz
