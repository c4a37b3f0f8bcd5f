// The terminal renderer: the bytes that bring a terminal from what it shows to a new frame of the
// emulated text screen. It keeps a shadow of the terminal and sends only what differs; it knows
// nothing of file descriptors, so its output can be checked byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/text_model.h"
#include "platform/terminal/term_caps.h"

namespace appform {

// A frame wrapped in synchronized output starts with this (where the terminal has it).
inline constexpr std::string_view kFrameOpen = "\x1b[?2026h";

class TermRenderer {
 public:
  // Blinking text shows for one phase and hides for the next: about 2 Hz.
  static constexpr unsigned kBlinkPhaseMs = 250;
  // The colour of a blank cell's foreground: anything will do.
  static constexpr uint32_t kAnyColour = 0xFFFFFFFF;

  // One cell as the terminal shows it. Colours are as sent: 0xRRGGBB, or a palette index.
  struct Shown {
    uint8_t ch = ' ';
    uint32_t fg = kAnyColour;
    uint32_t bg = 0;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  struct Frame {
    std::array<Shown, kCols * kRows> cells{};
    int col = 1;
    int row = 1;
    bool cursor_visible = true;
    bool cursor_block = false;
    bool bell = false;
    bool blinks = false;  // some cell looks different in the two blink phases
    // In palette mode: what the terminal's palette entry c must hold.
    std::array<Rgb8, 16> palette{};
  };

  explicit TermRenderer(TermStyle style);

  const TermStyle& style() const { return style_; }
  // Another style for the same terminal (its answers came late): the modes as that style has
  // them, and the next frame painted whole, the palette included.
  void Restyle(TermStyle style);

  // The terminal's size; a change forgets the shadow. 0 stands for unknown (taken as 80 x 25).
  void SetSize(int cols, int rows);
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  bool TooSmall() const { return cols_ < kCols || rows_ < kRows; }

  // Forgets what the terminal shows: the next frame is painted whole.
  void Invalidate();

  // Appends the bytes that make the terminal show `screen` through `dac` at time `now_ms`; nothing
  // when it already does. A terminal smaller than the screen gets a notice instead. `erasing`:
  // the blank end of a row, and blank rows to the bottom, go as erase sequences in their
  // background (the last frame of a way out that cuts, where bytes count more than how each
  // terminal colours erased cells).
  void Render(const TextScreen& screen, const Dac& dac, uint64_t now_ms, std::string& out,
              bool erasing = false);
  // The same for a frame already resolved to what each cell shows.
  void Encode(const Frame& frame, std::string& out, bool erasing = false);
  // A frame without synchronized output whose cells leave the cursor's row, and which is longer
  // than `bytes`, hides the cursor while it is drawn: on a slow line the cursor would otherwise
  // be seen travelling. 0: never.
  void SetCursorHideOver(size_t bytes) { hide_cursor_over_ = bytes; }
  // What each cell of `screen` shows at `now_ms` (the bell left out).
  Frame Resolve(const TextScreen& screen, const Dac& dac, uint64_t now_ms) const;

  // When blinking next changes the picture last rendered; UINT64_MAX when nothing blinks.
  uint64_t NextBlinkMs(uint64_t now_ms) const;

  // One mode of the terminal that the program changes, beside its undo. `set_up` is sent each
  // time the terminal is taken (at start and on resume); an empty one stands for a mode that
  // the frames change as they go (the pen, the cursor).
  struct ModePair {
    std::string set_up;
    std::string hand_back;
    friend bool operator==(const ModePair&, const ModePair&) = default;
  };
  // In the order they are set up; the hand-back undoes them in the reverse order. Start, resume,
  // suspend, the normal end and a signal handler's hand-back all take their bytes from here.
  const std::vector<ModePair>& Modes() const { return modes_; }

  // Bytes sent once the terminal is taken: the modes set up, the shell's lines pushed up into the
  // scrollback so the first frame overwrites nothing the user may still want, and the cursor at
  // the top-left. The top kMaxPushedRows rows at most, so that the cost does not grow with the
  // terminal's size (in a terminal taller than that, the first frame and the erase below it
  // cover the rest).
  static constexpr int kMaxPushedRows = 256;
  std::string SetUpBytes() const;
  // The modes set up again after a resume.
  std::string ResumeBytes() const;
  // From the modes `before` (set up under the style before a Restyle) to these: the ones no
  // longer wanted handed back, the new ones set up. Modes that the frames change as they go are
  // left to the frames.
  std::string ModeChangeBytes(const std::vector<ModePair>& before) const;
  // Every mode undone: attributes, the cursor visible in the shape it was found in, keypad mode,
  // the user's palette, autowrap on.
  std::string HandBackBytes() const;
  // What ends a frame's synchronized output: sent before the hand-back only when a frame was
  // cut short (kitty warns of a close without an open).
  std::string FrameCloseBytes() const { return style_.sync_output ? "\x1b[?2026l" : ""; }

  // Palette mode. Leaving it repaints the last frame in the direct colours, so that the screen
  // stays as it was shown when the hand-back then gives the user's palette back; entering it
  // again (a resume) paints the palette and every cell anew.
  bool in_palette_mode() const { return style_.depth == ColourDepth::kPalette; }
  void LeavePaletteMode(const TextScreen& screen, const Dac& dac, uint64_t now_ms,
                        std::string& out);
  void EnterPaletteMode();
  // The user's palette given back: the entries the terminal reported, else a reset. Part of
  // the hand-back wherever the program may have set the palette.
  std::string PaletteHandBackBytes() const;
  // One palette write: the terminal's entry `index` becomes `c`.
  void AppendPaletteWrite(int index, Rgb8 c, std::string& out) const;
  // Where the terminal's cursor goes before it is handed back: the console's cursor, or the
  // bottom line while the notice shows.
  void AppendParkCursor(std::string& out);
  // The cursor below the screen before a suspend (the shell's "Stopped" goes on the bottom
  // line), or, with `own_line`, at the start of a line of its own under the screen for the
  // program's last words (a line is scrolled up where the terminal has no row to spare).
  void AppendParkBelow(std::string& out, bool own_line);

  // A colour as this terminal is sent it.
  uint32_t Quantise(Rgb8 c, bool background) const;
  // The same, but never the terminal colour `except` (a palette index; -1 for none).
  uint32_t QuantiseExcept(Rgb8 c, bool background, int except) const;

 private:
  void MoveTo(int col, int row, std::string& out);
  size_t MoveBytes(int col, int row) const;
  // Whether writing the unchanged cells [from, to) of the row again in the pen that is set is
  // shorter than moving over them.
  bool RewriteIsShorter(const Frame& f, size_t row_start, int from, int to) const;
  void SetPen(uint32_t fg, uint32_t bg, std::string& out);
  void AppendColour(uint32_t c, bool background, std::string& out) const;
  void PaintOutside(std::string& out);
  void DrawNotice(std::string& out);

  TermStyle style_;
  bool palette_mode_ = false;  // palette mode chosen at the start; style_.depth says if it is on
  std::array<Rgb8, 16> palette_shadow_{};
  bool palette_known_ = false;  // palette_shadow_ is what the terminal holds
  std::vector<ModePair> modes_;
  int cols_ = kCols;
  int rows_ = kRows;
  std::array<Shown, kCols * kRows> shadow_{};
  bool full_ = true;  // the shadow means nothing: paint every cell
  bool notice_shown_ = false;
  // What the terminal's cursor and pen are known to be.
  int cur_col_ = 0;  // 0: unknown
  int cur_row_ = 0;
  int cur_visible_ = -1;  // -1 unknown
  int cur_block_ = -1;
  bool attrs_clean_ = false;  // no attribute but colours set (bold, reverse, ... of the shell)
  bool pen_fg_known_ = false;
  bool pen_bg_known_ = false;
  uint32_t pen_fg_ = 0;
  uint32_t pen_bg_ = 0;
  uint32_t bells_ = 0;
  size_t hide_cursor_over_ = 0;
  bool blinking_ = false;  // the last frame has cells that blinking changes
  int last_col_ = 1;
  int last_row_ = 1;
};

}  // namespace appform
