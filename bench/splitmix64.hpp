#pragma once
// The pseudo-random numbers of the benchmark generators.

#include <cstdint>

namespace lw::bench {

// Sebastiano Vigna's splitmix64: tiny, fast and the same everywhere.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : m_state(seed) {}

  uint64_t next() {
    uint64_t z = (m_state += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi]. The modulo bias is far below anything a benchmark notices.
  int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1)); }
  // True with probability percent / 100.
  bool chance(int64_t percent) { return range(0, 99) < percent; }

 private:
  uint64_t m_state;
};

}  // namespace lw::bench
