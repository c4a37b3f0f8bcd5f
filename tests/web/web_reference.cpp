// What the web page must show and write for a whole run of one role, from the headless console
// with the same keys: the answers typed (and where each field stands), the file name, the
// application file's bytes, and every distinct screen the program presented, so that the page's
// screens can be found among them cell for cell.
//   web_reference ROLE OUT.json OUT.frames
// OUT.frames holds the screens one after another, each as the page's test hook gives its own:
// 4000 bytes of cells (character, attribute), 768 of the DAC, the cursor's column, row and shape.
// The run idles on the title, the fresh form and the closing screen for longer than their
// animations' cycles, so that every phase of them is among the screens.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/flow.h"
#include "e2e/expected_app_file.h"
#include "pc/cp437.h"
#include "shell/session.h"
#include "state/app_state.h"
#include "support/headless.h"
#include "unit/fake_file_system.h"

namespace appform {
namespace {

// The answers of role r's fields (index 0 unused): the typical Coder run's where they fit, a
// letter beyond ASCII (CP437 0x84) in the real name, and the last field left empty.
std::vector<std::string> AnswersFor(int role) {
  std::vector<std::string> answers(kMaxFields + 1);
  const int count = FieldCount(role);
  ForEachField(role, [&](int k, FieldRef field) {
    std::string a = k < 16 ? e2e::kTypicalAnswers[k] : "";
    if (k == 3) a = "Jane D\x84";
    if (a.empty() && k != count) a = "answer " + std::to_string(k);
    if (k == count) a.clear();
    if (static_cast<int>(a.size()) > field.limit()) a.resize(static_cast<size_t>(field.limit()));
    answers[static_cast<size_t>(k)] = a;
  });
  return answers;
}

const char* const kNames[] = {"", "siteop", "courier", "coder", "artist", "supply"};

std::string Json(std::string_view cp437) {
  std::string out = "\"";
  for (char c : Cp437ToUtf8(cp437)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

void AppendScreen(std::string& out, const TextScreen& s, const Dac& d) {
  for (const Cell& c : s.cells) {
    out += static_cast<char>(c.ch);
    out += static_cast<char>(c.attr);
  }
  for (const Rgb6& e : d.entry) {
    out += static_cast<char>(e.r);
    out += static_cast<char>(e.g);
    out += static_cast<char>(e.b);
  }
  out += static_cast<char>(s.col);
  out += static_cast<char>(s.row);
  out += static_cast<char>(s.cursor_shape & 0xFF);
  out += static_cast<char>(s.cursor_shape >> 8);
}

int Main(int role, const char* json_path, const char* frames_path) {
  const std::vector<std::string> answers = AnswersFor(role);
  const std::string name = kNames[role];

  HeadlessDevice device;
  device.set_record_frames(true);
  uint64_t t = 6000;  // the title idles past the reveal and a whole marquee cycle
  for (int i = 1; i < role; ++i, t += 100) device.Scan(t, kScanDown);
  device.Char(t, kEnter);
  t += 1500 + 7000;  // the flash, then the fresh form for more than the scroller's cycle
  ForEachField(role, [&](int k, FieldRef) {
    device.Type(t, answers[static_cast<size_t>(k)], 80);
    t += 80 * answers[static_cast<size_t>(k)].size() + 200;
    device.Char(t, kEnter);
    t += 200;
  });
  device.Char(t, kEnter);  // on Done
  t += 500;
  device.Type(t, name, 80);
  t += 80 * name.size() + 200;
  device.Char(t, kEnter);
  t += 3000;  // the closing screen slides in and rests
  device.Char(t, ' ');

  FakeFileSystem files;
  ConsoleSession session(device, &files, nullptr);
  static AppState state;
  const int code = session.RunToExit([] { RunProgram(state); });
  const auto file = files.At(name + ".app");
  if (code != 0 || file == nullptr) {
    std::fprintf(stderr, "web_reference: the run ended with %d and %s file\n", code,
                 file ? "a" : "no");
    return 1;
  }

  std::string typed[16];
  for (int k = 1; k <= 15; ++k) typed[k] = answers[static_cast<size_t>(k)];
  if (file->data != e2e::ExpectedFile(role, typed)) {
    std::fprintf(stderr, "web_reference: the file is not the one the answers make\n");
    return 1;
  }

  std::string frames;
  for (const HeadlessDevice::Frame& f : device.frames()) AppendScreen(frames, f.screen, f.dac);
  std::string closing;
  const HeadlessDevice::Frame& last = device.frames().back();
  AppendScreen(closing, last.screen, last.dac);

  std::string json =
      "{\"role\": " + std::to_string(role) + ", \"name\": " + Json(name) + ", \"fields\": [";
  bool first = true;
  ForEachField(role, [&](int k, FieldRef) {
    json += first ? "" : ", ";
    first = false;
    json += "{\"k\": " + std::to_string(k) + ", \"row\": " + std::to_string(FieldRows[k]) +
            ", \"col\": " + std::to_string(AnswerColumn(role, k)) +
            ", \"answer\": " + Json(answers[static_cast<size_t>(k)]) + "}";
  });
  json +=
      "], \"file\": \"" + Base64(file->data) + "\", \"closing\": \"" + Base64(closing) + "\"}\n";
  std::ofstream(json_path, std::ios::binary) << json;
  std::ofstream(frames_path, std::ios::binary) << frames;
  return 0;
}

}  // namespace
}  // namespace appform

int main(int argc, char** argv) {
  const int role = argc == 4 ? std::atoi(argv[1]) : 0;
  if (role < 1 || role > 5) {
    std::fprintf(stderr, "usage: web_reference ROLE OUT.json OUT.frames\n");
    return 2;
  }
  return appform::Main(role, argv[2], argv[3]);
}
