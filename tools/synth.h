// Small sound-synthesis helpers for the module's samples. Integer arithmetic only, so the
// samples, and with them the module file, come out bit for bit the same on every machine.
#pragma once

#include <cstdint>
#include <vector>

namespace appform::mod::synth {

inline constexpr int32_t kFull = 32767;  // full scale of the working values
inline constexpr int32_t kOne = 65536;   // 1.0 in the Q16 gains and envelopes

// One cycle per 2^32 of phase; -kFull..kFull.
int32_t Sine(uint32_t phase);

// A repeatable white noise, -32768..32767.
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed) {}
  int32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return int32_t(state_ >> 16) - 32768;
  }

 private:
  uint32_t state_;
};

// Single cycles of `n` working values.
std::vector<int32_t> SawCycle(int n);
std::vector<int32_t> PulseCycle(int n, int high);  // `high` of the n values up
std::vector<int32_t> TriangleCycle(int n);
// The cycle as it comes out of a one-pole low-pass of gain `a` (Q16) once settled.
std::vector<int32_t> LowPassCycle(const std::vector<int32_t>& cycle, int32_t a);
// a * x + b * y per value, gains in Q16.
std::vector<int32_t> Mix(const std::vector<int32_t>& x, int32_t a, const std::vector<int32_t>& y,
                         int32_t b);

// A pitched sample: `cycles` repeats of one cycle length, the timbre moving from `bright` to
// `dark` and the level following a linear attack and decay to a sustain. Everything has
// settled before the last cycle, so that cycle loops without a click.
struct ToneShape {
  int attack_cycles = 0;  // rises from 0 over these cycles
  int decay_cycles = 1;   // then falls to `sustain` (Q16) over these
  int32_t sustain = kOne;
  int morph_cycles = 1;  // bright -> dark over these
  int cycles = 1;        // total; the last cycle is the loop
  int32_t level = kOne;  // overall gain (Q16)
};
std::vector<int32_t> Tone(const std::vector<int32_t>& bright, const std::vector<int32_t>& dark,
                          const ToneShape& shape);

// Working values to 8-bit sample data, rounded and clamped.
std::vector<int8_t> ToSampleData(const std::vector<int32_t>& values);

}  // namespace appform::mod::synth
