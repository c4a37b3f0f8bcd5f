// "open door": A minor, 125 BPM (speed 6, tempo 125: a row is a sixteenth), eight patterns of
// four bars, about a minute before it repeats. Channels: 1 bass, 2 lead, 3 drums, 4 chords
// played as arpeggios. The six instruments are synthesized below.
#include "music_zav.h"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "synth.h"

namespace appform::mod {
namespace {

using namespace synth;

enum Instrument : uint8_t { kBass = 1, kLead, kKick, kSnare, kHat, kChord };
enum Channel { kBassCh, kLeadCh, kDrumCh, kChordCh };

// Drums are synthesized for the rate at which note C-3 plays them (PAL clock / 2 / 214).
constexpr int kDrumRate = 16574;
constexpr const char* kDrumNote = "C-3";

// Q16 gain per sample for a decay with time constant `ms` at the drum rate, precomputed as
// round(65536 * exp(-1000 / (ms * kDrumRate))).
constexpr int32_t kDecay4ms = 64555;
constexpr int32_t kDecay12ms = 65207;
constexpr int32_t kDecay30ms = 65404;
constexpr int32_t kDecay40ms = 65437;
constexpr int32_t kDecay50ms = 65457;
constexpr int32_t kDecay90ms = 65492;

// Thousandths to Q16.
constexpr int32_t Milli(int thousandths) {
  return thousandths * kOne / 1000;
}

uint32_t PhaseStep(int hz) {
  return uint32_t((uint64_t(hz) << 32) / kDrumRate);
}

void FadeTail(std::vector<int32_t>& v, size_t len) {
  for (size_t i = 0; i < len && i < v.size(); ++i) {
    int32_t& x = v[v.size() - 1 - i];
    x = int32_t(int64_t(x) * int64_t(i) / int64_t(len));
  }
}

Sample Pitched(const char* name, std::vector<int32_t> values, int cycle, uint8_t volume) {
  Sample s;
  s.name = name;
  s.data = ToSampleData(values);
  s.volume = volume;
  s.loop_start = uint32_t(values.size() - cycle);
  s.loop_length = uint32_t(cycle);
  return s;
}

Sample Once(const char* name, std::vector<int32_t> values, uint8_t volume) {
  Sample s;
  s.name = name;
  s.data = ToSampleData(values);
  s.volume = volume;
  return s;
}

// A plucked, slightly buzzing bass: one cycle is 64 values, so C-1 sounds C2.
Sample BassSample() {
  const auto bright = Mix(SawCycle(64), Milli(700), PulseCycle(64, 32), Milli(300));
  const auto dark = LowPassCycle(bright, Milli(180));
  ToneShape s;
  s.attack_cycles = 1;
  s.decay_cycles = 20;
  s.sustain = Milli(550);
  s.morph_cycles = 24;
  s.cycles = 32;
  s.level = Milli(950);
  return Pitched("open door bass", Tone(bright, dark, s), 64, 48);
}

// A reedy pulse lead: 32 values a cycle, so C-3 sounds C5.
Sample LeadSample() {
  const auto bright = Mix(PulseCycle(32, 8), Milli(550), SawCycle(32), Milli(450));
  const auto dark = LowPassCycle(bright, Milli(350));
  ToneShape s;
  s.attack_cycles = 2;
  s.decay_cycles = 24;
  s.sustain = Milli(700);
  s.morph_cycles = 30;
  s.cycles = 48;
  s.level = Milli(900);
  return Pitched("open door lead", Tone(bright, dark, s), 32, 44);
}

// A soft chord voice for the arpeggios: 64 values a cycle, so A-2 sounds A3.
Sample ChordSample() {
  const auto bright = Mix(TriangleCycle(64), Milli(600), PulseCycle(64, 32), Milli(400));
  const auto dark = LowPassCycle(bright, Milli(250));
  ToneShape s;
  s.attack_cycles = 1;
  s.decay_cycles = 40;
  s.sustain = Milli(450);
  s.morph_cycles = 40;
  s.cycles = 64;
  s.level = Milli(900);
  return Pitched("open door chords", Tone(bright, dark, s), 64, 24);
}

// A sine that falls from 150 Hz to 48 Hz, with a short click on top.
Sample KickSample() {
  std::vector<int32_t> v(3600);
  Noise noise(0x6B1C4u);
  uint32_t phase = 0;
  int64_t sweep = kOne, env = kOne;
  const int64_t low = PhaseStep(48), extra = int64_t(PhaseStep(150)) - low;
  for (size_t t = 0; t < v.size(); ++t) {
    phase += uint32_t(low + extra * sweep / kOne);
    int64_t x = int64_t(Sine(phase)) * env / kOne;
    if (t < 48) x += int64_t(noise.Next()) * int64_t(48 - t) / 48 / 4;
    v[t] = int32_t(x * 15 / 16);
    sweep = sweep * kDecay40ms / kOne;
    env = env * kDecay90ms / kOne;
  }
  FadeTail(v, 300);
  return Once("open door kick", std::move(v), 64);
}

// Filtered noise over a 185 Hz body.
Sample SnareSample() {
  std::vector<int32_t> v(3000);
  Noise noise(0x5A4Eu);
  uint32_t phase = 0;
  int64_t noise_env = kOne, body_env = kOne, y = 0;
  for (size_t t = 0; t < v.size(); ++t) {
    y += (noise.Next() - y) / 2;
    phase += PhaseStep(185);
    const int64_t x =
        y * noise_env / kOne * 13 / 20 + int64_t(Sine(phase)) * body_env / kOne * 11 / 20;
    v[t] = int32_t(x);
    noise_env = noise_env * kDecay50ms / kOne;
    body_env = body_env * kDecay30ms / kOne;
  }
  FadeTail(v, 300);
  return Once("open door snare", std::move(v), 50);
}

// Short, high-passed noise.
Sample HatSample() {
  std::vector<int32_t> v(900);
  Noise noise(0x4A7u);
  int32_t last = 0;
  int64_t env = kOne;
  for (size_t t = 0; t < v.size(); ++t) {
    const int32_t n = noise.Next();
    v[t] = int32_t(int64_t(n - last) / 2 * env / kOne * 4 / 5);
    last = n;
    env =
        env * (t < 40 ? kDecay4ms + (kDecay12ms - kDecay4ms) * int32_t(t) / 40 : kDecay12ms) / kOne;
  }
  FadeTail(v, 100);
  return Once("open door hat", std::move(v), 26);
}

// --- the tune ---------------------------------------------------------------------------------

int NoteIndex(std::string_view name) {
  const uint16_t p = PeriodOf(name);
  for (size_t i = 0; i < kPeriods.size(); ++i) {
    if (kPeriods[i] == p && p != 0) return int(i);
  }
  throw std::invalid_argument("bad note " + std::string(name));
}

uint16_t Up(std::string_view name, int semitones) {
  return kPeriods[NoteIndex(name) + semitones];
}

struct Chord {
  const char* bass;   // root for the bass, octave 1 or 2
  const char* arp;    // root of the arpeggio
  uint8_t arp_param;  // the two intervals above the root
};
constexpr uint8_t kMinor = 0x37, kMajor = 0x47;
constexpr Chord kAm{"A-1", "A-2", kMinor}, kF{"F-1", "F-2", kMajor}, kC{"C-2", "C-3", kMajor},
    kG{"G-1", "G-2", kMajor}, kE{"E-1", "E-2", kMajor}, kDm{"D-2", "D-3", kMinor},
    kEm{"E-1", "E-2", kMinor};

// One pattern: four bars of sixteen rows. Lead: 16 space-separated tokens a bar (a note such
// as "C-3", "." hold, "~" hold with vibrato, "^" silence, "-" rest). Bass: R root, O octave,
// F fifth, ^ silence. Drums: K kick, S snare, s soft snare, H hat, h soft hat. Chords: N the
// chord, a hold it, ^ silence.
struct Section {
  std::array<Chord, 4> chords;
  std::array<const char*, 4> lead;
  std::array<const char*, 4> bass;
  std::array<const char*, 4> drums;
  std::array<const char*, 4> pad;
};

constexpr const char* kRest = "- - - - - - - - - - - - - - - -";
constexpr const char* kDrive = "R..R..R.O.R.O.R.";
constexpr const char* kEighths = "R.R.R.R.O.O.R.R.";
constexpr const char* kBeat = "K.H.S.H.K.HKS.H.";
constexpr const char* kBeatB = "K.H.S.HKK.H.S.H.";
constexpr const char* kArp = "Naaaaaaaaaaaaaaa";
constexpr const char* kStab = "Naa^..Naa^Naa^..";

constexpr const char* kVerseA[4] = {
    "A-2 . C-3 . E-3 . . . D-3 . C-3 . D-3 . E-3 .",
    "F-3 . . . E-3 . . . C-3 . . . A-2 . . .",
    "G-2 . . . C-3 . E-3 . G-3 . . . E-3 . C-3 .",
    "D-3 . . . ~ ~ ~ ~ B-2 . . . G-2 . ^ -",
};

const Section kSections[8] = {
    // 0 intro: drums and bass come in under the chords; a pick-up leads into the verse.
    {{kAm, kF, kC, kG},
     {kRest, kRest, kRest, "- - - - - - - - - - - - - - E-2 ."},
     {"R.......R.......", "R.......R.......", kDrive, kDrive},
     {"K.H.H.H.K.H.H.H.", "K.H.H.H.K.H.H.H.", "K.H.S.H.K.H.S.H.", "K.H.S.H.K.H.SsSS"},
     {kArp, kArp, kArp, kArp}},
    // 1 verse
    {{kAm, kF, kC, kG},
     {kVerseA[0], kVerseA[1], kVerseA[2], kVerseA[3]},
     {kDrive, kDrive, kDrive, kDrive},
     {kBeat, kBeat, kBeat, "K.H.S.H.K.HKS.SS"},
     {kStab, kStab, kStab, kStab}},
    // 2 verse, second half: ends on E major to lift into the chorus
    {{kAm, kF, kC, kE},
     {"A-2 . C-3 . E-3 . A-3 . G-3 . E-3 . C-3 . E-3 .",
      "F-3 . . . A-3 . . . G-3 . F-3 . E-3 . C-3 .", "E-3 . . . D-3 . C-3 . G-2 . . . C-3 . D-3 .",
      "E-3 . . . ~ ~ ~ ~ G#2 . . . B-2 . . ."},
     {kDrive, kDrive, kDrive, kDrive},
     {kBeat, kBeat, kBeat, "K.H.S.H.K.S.SsSS"},
     {kStab, kStab, kStab, kArp}},
    // 3 chorus
    {{kF, kG, kEm, kAm},
     {"C-3 . . C-3 . . A-3 . . . G-3 . F-3 . . .", "D-3 . . D-3 . . B-3 . . . A-3 . G-3 . . .",
      "E-3 . . E-3 . . G-3 . . . A-3 . B-3 . . .", "A-3 . . . ~ ~ ~ ~ ~ ~ ~ ~ ^ - - -"},
     {kEighths, kEighths, kEighths, kEighths},
     {kBeatB, kBeatB, kBeatB, "K.H.S.HKK.H.SSSS"},
     {kArp, kArp, kArp, kArp}},
    // 4 chorus again, turning to E
    {{kF, kG, kC, kE},
     {"C-3 . . C-3 . . A-3 . . . G-3 . F-3 . . .", "D-3 . . D-3 . . B-3 . . . A-3 . G-3 . . .",
      "C-3 . . E-3 . . G-3 . . . E-3 . G-3 . A-3 .", "B-2 . . . ~ ~ ~ ~ G#2 . . . ~ ~ ^ -"},
     {kEighths, kEighths, kEighths, "R.R.R.R.O......."},
     {kBeatB, kBeatB, kBeatB, "K.H.S.H.K......."},
     {kArp, kArp, kArp, "Naaaaaaaaaaa^..."}},
    // 5 breakdown: long notes, thin drums, a snare build at the end
    {{kDm, kAm, kDm, kE},
     {"F-3 . . . . . . . E-3 . . . D-3 . . .", "C-3 . . . ~ ~ ~ ~ ~ ~ ~ ~ E-3 . . .",
      "D-3 . . . . . . . F-3 . . . A-3 . . .", "G#3 . . . ~ ~ ~ ~ E-3 . . . ~ ~ ~ ~"},
     {"R...............", "R.......O.......", "R.......O.......", "R...R...R.R.R.R."},
     {"K.......h.......", "K.......h.......", "K...h...K...h...", "K...S...K.S.SsSS"},
     {kArp, kArp, kArp, kArp}},
    // 6 verse once more, with a new last bar
    {{kAm, kF, kC, kG},
     {kVerseA[0], kVerseA[1], kVerseA[2], "D-3 . C-3 . B-2 . C-3 . D-3 . . . E-3 . G-3 ."},
     {kDrive, kDrive, kDrive, kDrive},
     {kBeat, kBeat, kBeat, "K.H.S.H.K.S.SsSS"},
     {kStab, kStab, kStab, kArp}},
    // 7 outro, back down to E and round to the intro
    {{kF, kG, kAm, kE},
     {"A-3 . . . G-3 . . . F-3 . . . E-3 . . .", "D-3 . . . E-3 . . . F-3 . . . G-3 . . .",
      "A-3 . . . ~ ~ ~ ~ E-3 . . . C-3 . . .", "B-2 . . . ~ ~ ~ ~ ~ ~ ~ ~ ^ - - -"},
     {kEighths, kEighths, kDrive, "R.......R.R.R.R."},
     {kBeatB, kBeatB, kBeat, "K.H.S.H.K.S.SSSS"},
     {kArp, kArp, kArp, "Naaaaaaaaaaa^..."}},
};

std::vector<std::string_view> Tokens(std::string_view bar) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < bar.size()) {
    while (i < bar.size() && bar[i] == ' ') ++i;
    const size_t start = i;
    while (i < bar.size() && bar[i] != ' ') ++i;
    if (i > start) out.push_back(bar.substr(start, i - start));
  }
  return out;
}

void CheckBar(size_t n, const char* what) {
  if (n != 16) throw std::invalid_argument(std::string("a bar needs 16 rows: ") + what);
}

Pattern MakePattern(const Section& sec) {
  Pattern p(4);
  for (int bar = 0; bar < 4; ++bar) {
    const Chord& chord = sec.chords[bar];
    const auto lead = Tokens(sec.lead[bar]);
    CheckBar(lead.size(), sec.lead[bar]);
    const std::string_view bass = sec.bass[bar], drums = sec.drums[bar], pad = sec.pad[bar];
    CheckBar(bass.size(), sec.bass[bar]);
    CheckBar(drums.size(), sec.drums[bar]);
    CheckBar(pad.size(), sec.pad[bar]);
    for (int r = 0; r < 16; ++r) {
      const int row = bar * 16 + r;
      Cell& l = p.at(row, kLeadCh);
      if (lead[r] == "~") {
        l = {0, 0, kVibrato, 0x43};
      } else if (lead[r] == "^") {
        l = {0, 0, kSetVolume, 0};
      } else if (lead[r] != "." && lead[r] != "-") {
        l = {PeriodOf(lead[r]), kLead, 0, 0};
        if (l.period == 0) throw std::invalid_argument("bad note " + std::string(lead[r]));
      }
      Cell& b = p.at(row, kBassCh);
      switch (bass[r]) {
        case 'R':
          b = {Up(chord.bass, 0), kBass, 0, 0};
          break;
        case 'O':
          b = {Up(chord.bass, 12), kBass, 0, 0};
          break;
        case 'F':
          b = {Up(chord.bass, 7), kBass, 0, 0};
          break;
        case '^':
          b = {0, 0, kSetVolume, 0};
          break;
        default:
          break;
      }
      Cell& d = p.at(row, kDrumCh);
      const uint16_t hit = PeriodOf(kDrumNote);
      switch (drums[r]) {
        case 'K':
          d = {hit, kKick, 0, 0};
          break;
        case 'S':
          d = {hit, kSnare, 0, 0};
          break;
        case 's':
          d = {hit, kSnare, kSetVolume, 0x18};
          break;
        case 'H':
          d = {hit, kHat, 0, 0};
          break;
        case 'h':
          d = {hit, kHat, kSetVolume, 0x10};
          break;
        default:
          break;
      }
      Cell& c = p.at(row, kChordCh);
      switch (pad[r]) {
        case 'N':
          c = {Up(chord.arp, 0), kChord, kArpeggio, chord.arp_param};
          break;
        case 'a':
          c = {0, 0, kArpeggio, chord.arp_param};
          break;
        case '^':
          c = {0, 0, kSetVolume, 0};
          break;
        default:
          break;
      }
    }
  }
  return p;
}

}  // namespace

Module ComposeMusicZav() {
  Module m;
  m.title = "open door";
  m.signature = "M.K.";
  m.channels = 4;
  m.restart = 127;
  m.samples = {BassSample(), LeadSample(), KickSample(), SnareSample(), HatSample(), ChordSample()};
  for (const Section& s : kSections) {
    m.order.push_back(uint8_t(m.patterns.size()));
    m.patterns.push_back(MakePattern(s));
  }
  return m;
}

std::vector<uint8_t> MusicZavBytes() {
  return WriteModule(ComposeMusicZav());
}

}  // namespace appform::mod
