// libFuzzer target for the key decoder: any byte stream, cut into reads anywhere, with time
// passing or not between them. Decoding must not depend on where the reads were cut when no time
// passes, the timeout must always resolve what is held, and (0, 0) never comes but as the break;
// the terminal's answers (torn, late, malformed, with keys between) the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/terminal/key_decoder.h"

namespace {

class Collect final : public appform::KeyDecoder::Output {
 public:
  void Key(appform::PcKey k) override {
    if (k.code == 0 && k.scan == 0) std::abort();
    out += static_cast<char>(k.code);
    out += static_cast<char>(k.scan);
  }
  void Break() override { out += "\x03\x00B"; }
  void Suspend() override { out += "\x1a\x00S"; }
  void Reply(const appform::TermReply& r) override {
    out += "\x1b\x00R";
    out += static_cast<char>(r.kind);
    out.append(r.text);  // must be readable whole, within the decoder's own buffer
  }
  std::string out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using appform::KeyDecoder;
  // The first byte says whether answers to queries are expected (ESC P, ESC ] start strings).
  if (size == 0) return 0;
  const bool answers = data[0] & 1;
  ++data;
  --size;
  const unsigned quiet = KeyDecoder::kReplyTimeoutMs;
  // All at once.
  KeyDecoder whole;
  whole.ExpectStrings(answers);
  Collect a;
  whole.Feed(data, size, a);
  whole.Elapse(quiet, a);
  if (whole.Pending() || whole.MsUntilTimeout() != -1) std::abort();

  // Cut into reads of lengths taken from the data itself, no time between them.
  KeyDecoder cut;
  cut.ExpectStrings(answers);
  Collect b;
  size_t at = 0;
  size_t i = 0;
  while (at < size) {
    const size_t n = 1 + (size > 0 ? data[i++ % size] % 7 : 0);
    const size_t take = n < size - at ? n : size - at;
    cut.Feed(data + at, take, b);
    cut.Elapse(0, b);
    at += take;
  }
  cut.Elapse(quiet, b);
  if (a.out != b.out) std::abort();

  // With time passing between the reads: anything goes, but it must end quiet.
  KeyDecoder slow;
  slow.ExpectStrings(answers);
  Collect c;
  for (size_t j = 0; j < size; ++j) {
    slow.Feed(data + j, 1, c);
    slow.Elapse(data[j] % 50, c);
  }
  slow.Elapse(quiet, c);
  if (slow.Pending()) std::abort();
  return 0;
}
