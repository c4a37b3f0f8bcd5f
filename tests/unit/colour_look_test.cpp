// The look in 16 and 256 colours: through every palette a whole run shows (the reveal, the
// menu, the flash and fade, the form, the prompt, the closing screen), every pair of foreground
// and background that differs on the screen stays distinct on the terminal, and greys stay
// greys, so that no label disappears and no hue appears that the screen does not have.
#include <gtest/gtest.h>

#include <set>

#include "app/flow.h"
#include "headless_fixture.h"
#include "platform/terminal/term_caps.h"
#include "platform/terminal/term_renderer.h"
#include "support/temp_dir.h"
#include "term_styles.h"

namespace appform {
namespace {

class ColourLookTest : public HeadlessTest {
 protected:
  // The DACs of a typical run, each once.
  std::vector<Dac> RunPalettes() {
    device.set_record_frames(true);
    device.Scan(0, kScanDown);
    device.Scan(0, kScanDown);
    device.Char(0, kEnter);      // " Coder "
    device.Type(3000, "Zed\r");  // a field
    device.Scan(3000, kScanUp);  // Done
    device.Scan(3000, kScanUp);
    device.Char(3000, kEnter);
    device.Type(6000, "look\r");  // the prompt, then the closing screen
    device.Char(12000, ' ');
    EXPECT_EQ(ExitCodeOf([&] {
                RunProgram(state);
                ExitProgram(0);
              }),
              0);
    std::set<std::vector<uint8_t>> seen;
    std::vector<Dac> out;
    for (const HeadlessDevice::Frame& f : device.frames()) {
      std::vector<uint8_t> key;
      for (const Rgb6& e : f.dac.entry) key.insert(key.end(), {e.r, e.g, e.b});
      if (seen.insert(key).second) out.push_back(f.dac);
    }
    return out;
  }

  TempDir dir;
};

TEST_F(ColourLookTest, EveryPairThatDiffersStaysDistinctAndGreysStayGrey) {
  const std::vector<Dac> palettes = RunPalettes();
  ASSERT_GT(palettes.size(), 20u) << "the run showed too few palettes to be a run";

  // Every attribute byte once, on a letter.
  TextScreen all;
  for (int a = 0; a < 256; ++a)
    all.cells[static_cast<size_t>(a)] = Cell{'A', static_cast<uint8_t>(a)};

  struct Style {
    const char* name;
    TermStyle style;
  };
  const Style styles[] = {
      {"16, xterm's colours", StyleOf(ColourDepth::k16, false, false, kXtermDefault16)},
      {"16, bright backgrounds", StyleOf(ColourDepth::k16, false, true, kXtermDefault16)},
      {"16, the Linux console", StyleOf(ColourDepth::k16, true, false, kVgaAnsi16)},
      {"256", StyleOf(ColourDepth::k256, false, true, kXtermDefault16)},
  };
  auto grey_index = [](const TermStyle& st, uint32_t i) {
    if (st.depth == ColourDepth::k16) return i == 0 || i == 7 || i == 8 || i == 15;
    return i >= 232 ||
           (i >= 16 && (i - 16) / 36 == (i - 16) / 6 % 6 && (i - 16) % 6 == (i - 16) / 36);
  };
  for (const Style& st : styles) {
    SCOPED_TRACE(st.name);
    TermRenderer r(st.style);
    int failures = 0;
    for (const Dac& dac : palettes) {
      const TermRenderer::Frame f = r.Resolve(all, dac, 0);
      for (int a = 0; a < 256 && failures < 5; ++a) {
        const Cell& cell = all.cells[static_cast<size_t>(a)];
        const Rgb8 mf = CellFg(dac, cell), mb = CellBg(dac, cell);
        const TermRenderer::Shown& shown = f.cells[static_cast<size_t>(a)];
        if (!(mf == mb) && shown.fg == shown.bg) {
          ADD_FAILURE() << "attribute " << a << ": " << mf << " on " << mb << " both shown as "
                        << shown.fg;
          ++failures;
        }
        for (auto [model, term] : {std::pair{mf, shown.fg}, std::pair{mb, shown.bg}}) {
          if (model.r == model.g && model.g == model.b && !grey_index(st.style, term)) {
            ADD_FAILURE() << "attribute " << a << ": grey " << model << " shown as colour " << term;
            ++failures;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace appform
