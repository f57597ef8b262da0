#pragma once

// SplitMix64, the generator every random draw of the tool comes from (the
// frames' FrameRng, AUC-Judd's jitter kernels, the bootstrap's SplitMix64):
// a state that advances by kGolden per draw, and the draw mix64(state). Its
// outputs are part of every published number: they never change.
// Constants and constexpr functions only: the vector forms include it for the
// constants, and no function of it is compiled with their flags.

#include <cstdint>

namespace vistrel::splitmix64 {

inline constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
inline constexpr uint64_t kMix1 = 0xBF58476D1CE4E5B9ull;
inline constexpr uint64_t kMix2 = 0x94D049BB133111EBull;

// The output function: z ^= z >> 30, z *= kMix1, z ^= z >> 27, z *= kMix2,
// z ^= z >> 31.
constexpr uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * kMix1;
  z = (z ^ (z >> 27)) * kMix2;
  return z ^ (z >> 31);
}

// An integer in [0, n), every value equally likely, from the draws next()
// gives: with the 128-bit product m = next() * n, m's high 64 bits, drawing
// again while m's low 64 bits are below 2^64 mod n (Lemire's multiply-shift
// with rejection; usually one draw).
// REQUIRES: n > 0.
template <class Next>
constexpr uint64_t below(uint64_t n, Next&& next) {
  unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
  if (static_cast<uint64_t>(m) < n) {
    const uint64_t floor = (0 - n) % n;  // 2^64 mod n: the draws that would favour low values
    while (static_cast<uint64_t>(m) < floor) m = static_cast<unsigned __int128>(next()) * n;
  }
  return static_cast<uint64_t>(m >> 64);
}

}  // namespace vistrel::splitmix64
