#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace tvq::sim {

// Every choice of a simulated world comes from here: a seeded generator for
// the long runs, or a fuzzer's bytes (zeros once they run out), so that the
// same source always builds the same world and the same run.
class Chooser {
 public:
  explicit Chooser(std::uint64_t seed) : state_(seed) {}
  explicit Chooser(std::span<const std::uint8_t> bytes) : bytes_(bytes), fromBytes_(true) {}

  // A number in [0, bound); 0 when bound is 0. Of the bound's type where that
  // is unsigned, so that a size gives an index on 32-bit targets too.
  template <std::integral Bound>
  auto below(Bound bound) -> std::conditional_t<std::is_signed_v<Bound>, std::uint64_t, Bound> {
    using Result = std::conditional_t<std::is_signed_v<Bound>, std::uint64_t, Bound>;
    if (bound <= 1) return 0;
    return static_cast<Result>(next() % static_cast<std::uint64_t>(bound));
  }
  // In [low, high].
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(high - low) + 1));
  }
  // True with a chance of `percent` in a hundred.
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  std::uint64_t next() {
    if (fromBytes_) {
      std::uint64_t value = 0;
      for (int i = 0; i < 2; ++i) {
        value <<= 8;
        if (at_ < bytes_.size()) value |= bytes_[at_++];
      }
      return value;
    }
    // splitmix64: fast, and every seed gives a full-quality stream.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  std::uint64_t state_ = 0;
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool fromBytes_ = false;
};

}  // namespace tvq::sim
