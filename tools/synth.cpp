// Integer synthesis: waveforms, a low-pass, envelopes and the conversion to 8-bit samples.
#include "synth.h"

#include <algorithm>
#include <utility>

namespace appform::mod::synth {
namespace {

std::vector<int32_t> Normalized(std::vector<int32_t> c) {
  int32_t peak = 1;
  for (int32_t v : c) peak = std::max(peak, v < 0 ? -v : v);
  for (int32_t& v : c) v = int32_t(int64_t(v) * kFull / peak);
  return c;
}

}  // namespace

int32_t Sine(uint32_t phase) {
  // Bhaskara's rational approximation on each half cycle (error below 0.2 % of full scale).
  const bool negative = (phase & 0x80000000u) != 0;
  const int64_t u = (phase >> 16) & 0x7FFF;  // 0..32767 across the half cycle
  const int64_t p = u * (32768 - u);
  const int64_t den = 5LL * 32768 * 32768 - 4 * p;
  const int32_t v = int32_t(16 * p * kFull / den);
  return negative ? -v : v;
}

std::vector<int32_t> SawCycle(int n) {
  std::vector<int32_t> c(n);
  for (int i = 0; i < n; ++i) c[i] = kFull - int32_t(int64_t(2 * kFull) * i / (n - 1));
  return c;
}

std::vector<int32_t> PulseCycle(int n, int high) {
  std::vector<int32_t> c(n);
  for (int i = 0; i < n; ++i) c[i] = i < high ? kFull : -kFull;
  // No offset, so that the loop carries no DC; then back to full scale.
  int64_t sum = 0;
  for (int32_t v : c) sum += v;
  for (int32_t& v : c) v -= int32_t(sum / n);
  return Normalized(std::move(c));
}

std::vector<int32_t> TriangleCycle(int n) {
  std::vector<int32_t> c(n);
  for (int i = 0; i < n; ++i) {
    const int q = (i * 4) / n;                 // quarter
    const int64_t f = int64_t(i * 4 - q * n);  // position within the quarter, 0..n-1
    int32_t rise = int32_t(f * kFull / n);
    switch (q) {
      case 0:
        c[i] = rise;
        break;
      case 1:
        c[i] = kFull - rise;
        break;
      case 2:
        c[i] = -rise;
        break;
      default:
        c[i] = -kFull + rise;
        break;
    }
  }
  return c;
}

std::vector<int32_t> LowPassCycle(const std::vector<int32_t>& cycle, int32_t a) {
  int64_t y = 0;
  std::vector<int32_t> out(cycle.size());
  for (int pass = 0; pass < 64; ++pass) {  // long enough for the filter to settle
    for (size_t i = 0; i < cycle.size(); ++i) {
      y += (int64_t(cycle[i]) - y) * a / kOne;
      out[i] = int32_t(y);
    }
  }
  return Normalized(std::move(out));
}

std::vector<int32_t> Mix(const std::vector<int32_t>& x, int32_t a, const std::vector<int32_t>& y,
                         int32_t b) {
  std::vector<int32_t> out(std::min(x.size(), y.size()));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = int32_t((int64_t(x[i]) * a + int64_t(y[i]) * b) / kOne);
  }
  return out;
}

std::vector<int32_t> Tone(const std::vector<int32_t>& bright, const std::vector<int32_t>& dark,
                          const ToneShape& s) {
  const int64_t n = int64_t(bright.size());
  const int64_t attack = s.attack_cycles * n;
  const int64_t decay = std::max(1, s.decay_cycles) * n;
  const int64_t morph = std::max(1, s.morph_cycles) * n;
  std::vector<int32_t> out(size_t(s.cycles * n));
  for (int64_t t = 0; t < int64_t(out.size()); ++t) {
    int64_t env;  // Q16
    if (t < attack) {
      env = kOne * t / attack;
    } else if (t < attack + decay) {
      env = kOne - (kOne - s.sustain) * (t - attack) / decay;
    } else {
      env = s.sustain;
    }
    const int64_t w = std::min(t, morph) * kOne / morph;  // share of the dark cycle
    const int64_t i = t % n;
    const int64_t v = (bright[i] * (kOne - w) + dark[i] * w) / kOne;
    out[size_t(t)] = int32_t(v * env / kOne * s.level / kOne);
  }
  return out;
}

std::vector<int8_t> ToSampleData(const std::vector<int32_t>& values) {
  std::vector<int8_t> out(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // Round to the nearest of 256 steps, away from zero at the half.
    const int32_t v = values[i];
    int32_t s = v >= 0 ? (v + 128) / 256 : -((-v + 128) / 256);
    out[i] = int8_t(std::clamp(s, -128, 127));
  }
  return out;
}

}  // namespace appform::mod::synth
