// The writer's decisions as scripts of events on virtual time, one line an event or a check:
//
//   at T            the clock reads T (ms)
//   +N              the clock moves on N ms
//   asked | waited  the start-up queries went out; the fence's wait ran out
//   da1 | da2       an answer came (da1 says which: `da1 fence`, `da1 probe`, `da1 none`)
//   present         the model changed
//   send N ...      the pacer lets the newest frame go now, and it takes N bytes; after N:
//                   `probe` (a probe follows it), `open` (it opens a bracket), `blink=T` (it
//                   blinks next at T); `last N ...` the same for the end's last frame
//   hold            the pacer holds the newest frame back
//   wrote N | all   the terminal took N bytes of the wire | all of it
//   refused         a write was refused
//   wake N | never  the writer must look again in N ms | only on input or the wire
//   cut | end | close AHEAD   a way out that cuts | the end begins | the closing probe goes
//   expect KEY VAL  a decision: state, probing, closing, endwait LEFT, hide, flush, frameopen
//
// Each script states one rule; a failing line is printed with its number.
#include "platform/terminal/frame_pacer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace appform {
namespace {

const char* Name(FramePacer::Questions q) {
  switch (q) {
    case FramePacer::Questions::kNone:
      return "none";
    case FramePacer::Questions::kAsked:
      return "asked";
    case FramePacer::Questions::kLate:
      return "late";
    case FramePacer::Questions::kAnswered:
      return "answered";
    case FramePacer::Questions::kClosed:
      return "closed";
  }
  return "?";
}

const char* Name(FramePacer::Da1 a) {
  switch (a) {
    case FramePacer::Da1::kFence:
      return "fence";
    case FramePacer::Da1::kProbe:
      return "probe";
    case FramePacer::Da1::kUnasked:
      return "none";
  }
  return "?";
}

void RunScript(const char* script) {
  FramePacer pacer;
  uint64_t now = 0;
  size_t wire = 0;
  std::istringstream lines(script);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string op;
    if (!(words >> op)) continue;
    SCOPED_TRACE("line " + std::to_string(number) + ": " + line);
    std::string arg, extra;
    words >> arg >> extra;
    bool probe_word = extra == "probe", open_word = extra == "open";
    uint64_t blink_at = UINT64_MAX;
    for (std::string w = extra; !w.empty(); w.clear(), words >> w) {
      if (w == "probe") probe_word = true;
      if (w == "open") open_word = true;
      if (w.starts_with("blink=")) blink_at = std::stoull(w.substr(6));
    }
    const long n = std::atol(arg.c_str());
    if (op == "at") {
      now = static_cast<uint64_t>(n);
    } else if (op[0] == '+') {
      now += static_cast<uint64_t>(std::atol(op.c_str() + 1));
    } else if (op == "asked") {
      pacer.Asked(now);
    } else if (op == "waited") {
      pacer.FenceWaitOver(now);
    } else if (op == "expired") {
      EXPECT_EQ(pacer.LateAnswersExpired(now), arg == "yes");
    } else if (op == "da2support") {
      pacer.AnswersDa2();
    } else if (op == "da1") {
      EXPECT_STREQ(Name(pacer.Da1Answered(now)), arg.c_str());
    } else if (op == "da2") {
      pacer.Da2Answered(now);
    } else if (op == "present") {
      pacer.Presented();
    } else if (op == "repaint") {
      pacer.RepaintDue();
    } else if (op == "send" || op == "last") {
      if (op == "send") {
        ASSERT_TRUE(pacer.SendNow(now)) << "held back";
      }
      const bool probe = pacer.FrameSent(now, static_cast<size_t>(n), open_word, blink_at);
      EXPECT_EQ(probe, probe_word) << "a probe after it";
      wire += static_cast<size_t>(n) + (probe ? FramePacer::kProbe.size() : 0);
    } else if (op == "hold") {
      EXPECT_FALSE(pacer.SendNow(now)) << "let go";
    } else if (op == "wrote") {
      const size_t k = arg == "all" ? wire : static_cast<size_t>(n);
      pacer.Wrote(now, k);
      wire -= k;
    } else if (op == "queued") {
      pacer.Queued(static_cast<size_t>(n));
      wire += static_cast<size_t>(n);
    } else if (op == "refused") {
      pacer.Refused(now);
    } else if (op == "dropped") {
      pacer.WireDropped(now);
      wire = 0;
    } else if (op == "wake") {
      EXPECT_EQ(pacer.WakeInMs(now), arg == "never" ? -1 : n);
    } else if (op == "cut") {
      pacer.Cut();
    } else if (op == "end") {
      pacer.EndBegins();
    } else if (op == "close") {
      pacer.Closing(now, static_cast<size_t>(n));
      EXPECT_EQ(pacer.ClosingProbe(), extra == "da2"   ? FramePacer::kClosingProbe
                                      : extra == "da1" ? FramePacer::kProbe
                                                       : std::string_view());
    } else if (op == "expect") {
      if (arg == "state") {
        EXPECT_STREQ(Name(pacer.questions()), extra.c_str());
      } else if (arg == "probing") {
        EXPECT_EQ(pacer.probing(), extra == "yes");
      } else if (arg == "closed") {
        EXPECT_EQ(pacer.Closed(), extra == "yes");
      } else if (arg == "flush") {
        EXPECT_EQ(pacer.FlushOnCut(), extra == "yes");
      } else if (arg == "frameopen") {
        EXPECT_EQ(pacer.frame_open().load(), extra == "yes");
      } else if (arg == "hide") {
        EXPECT_EQ(pacer.HideCursorOver(), static_cast<size_t>(std::atol(extra.c_str())));
      } else if (arg == "endwait") {  // expect endwait LEFT=WANT
        const size_t eq = extra.find('=');
        EXPECT_EQ(pacer.EndAnswerWaitMs(std::atoi(extra.substr(0, eq).c_str())),
                  std::atoi(extra.substr(eq + 1).c_str()));
      } else {
        ADD_FAILURE() << "no such check";
      }
    } else {
      ADD_FAILURE() << "no such event";
    }
  }
}

// Answered at start: probed from then on. A probe per frame; at most four out, and no more
// bytes in flight than 1 KB; each answer lets the newest frame go.
constexpr const char* kProbeWindow = R"(
asked
da1 fence
expect state answered
expect probing yes
present
send 9997 probe
wrote all
+10
da1 probe     # 1,000 bytes a millisecond, a 10 ms trip: the link holds more than the window
present
send 10 probe
wrote all
present
send 10 probe
wrote all
present
send 10 probe
wrote all
present
send 10 probe
wrote all
present
hold          # four probes out
+20
da1 probe
send 10 probe # one answer, one more frame: the newest
wrote all
da1 probe
da1 probe
da1 probe
da1 probe
present
send 2000 probe
wrote all
present
hold          # 2 KB in flight
da1 probe
send 10 probe
da1 probe
da1 none      # more answers than probes: nothing awaited
)";
TEST(FramePacer, AFewProbesAndFewBytesInFlight) {
  RunScript(kProbeWindow);
}

// A frame once begun is finished, and newer frames only change the model: when it is out, one
// frame (the newest) follows, not one per presented model.
constexpr const char* kCoalescing = R"(
present
send 3000
present
hold
present
hold
wrote 1000
present
hold          # the first still going out
wrote 2000
send 40       # the newest, once
hold
wrote all
hold          # nothing new presented
)";
TEST(FramePacer, FramesWhileOneIsOutBecomeOneFrame) {
  RunScript(kCoalescing);
}

// The link's shortest round trip at its fastest pace is what it holds in flight. 960 B/s with a
// 5 ms trip holds 5 bytes: a frame waits for the one before to be shown. 9,600 B/s with a
// 1.2 s trip: more than the 1 KB window, which keeps four small frames in flight.
constexpr const char* kSlowNearLink = R"(
asked
da1 fence
present
send 957 probe
wrote all
+1005           # 960 bytes at 0.96 a millisecond, and the trip
da1 probe
present
send 1 probe
wrote all
+5
da1 probe       # a 5 ms trip
present
send 80 probe
wrote all
present
hold            # what the link holds is less than a frame
+88
da1 probe
send 80 probe
)";
constexpr const char* kFastFarLink = R"(
asked
da1 fence
present
send 11517 probe
wrote all
+1200
da1 probe
present
send 80 probe
wrote all
present
send 80 probe
wrote all
present
send 80 probe
wrote all
present
send 80 probe
wrote all
present
hold            # the probe window
)";
TEST(FramePacer, NoMoreInFlightThanTheLinkHolds) {
  RunScript(kSlowNearLink);
  RunScript(kFastFarLink);
}

// Blinking wakes the writer for its phases, but not while the wire is busy or the window
// closed: then the wire or an answer wakes it, and a wake-up meanwhile would only spin.
constexpr const char* kBlink = R"(
asked
da1 fence
present
send 100 probe blink=250
wake never      # the wire is busy
wrote all
wake 250
+250
send 20 probe blink=500   # the blink phase is a frame
wrote all
present
send 20 probe blink=750
wrote all
present
send 20 probe blink=1000
wrote all
wake never      # the window is full, nothing due: an answer wakes it
at 1000
wake 29000      # a phase due behind a full window: only a lost answer would let it go
at 30000        # the first answer never came: after 30 s the probes are taken as lost
send 20 probe
)";
TEST(FramePacer, BlinkPhasesWakeTheWriterOnlyWhenAFrameCanGo) {
  RunScript(kBlink);
}

// Never answered: not probed. A refused write says the queue is full; what the line takes
// meanwhile says how fast it drains; the next frame waits until little is left.
constexpr const char* kUnprobed = R"(
asked
waited
expect state late
expect probing no
present
send 4000
wrote 1024
refused
+1000
wrote 960
+1000
wrote 960
+100
wrote all       # 2,976 in 2,100 ms while refused: 1.42 bytes a millisecond
present
hold
wake 673        # the full queue (1,024) drains to a twentieth of a second's worth
+672
hold
+1
send 10
)";
TEST(FramePacer, AnUnprobedTerminalIsPacedByWhatItTakes) {
  RunScript(kUnprobed);
}

// The start-up questioning: asked, the fence's wait ran out, answers still taken until the
// fence comes late; or, after 30 s, no longer.
constexpr const char* kLateFence = R"(
asked
expect state asked
waited
expect state late
+5000
da1 fence       # late, but it came: the answers are used
expect state answered
expect probing yes
)";
constexpr const char* kNoFence = R"(
asked
waited
wake 30000
+29999
expired no
+1
expired yes
expect state closed
da1 none        # too late: a DA1 now is no fence
expect probing no
)";
TEST(FramePacer, TheStartUpQuestioningIsOneState) {
  RunScript(kLateFence);
  RunScript(kNoFence);
}

// A cut on a slow line: no frame goes after it, and what the terminal holds may be dropped
// where the closing probe (DA2) is told apart from the probes dropped with it. The end waits
// for the closing answer as long as the link needs: its trip and what is in flight at its pace,
// half again, at most what is left.
constexpr const char* kCutOnASlowLine = R"(
asked
da2support
da1 fence
present
send 957 probe
wrote all
+1005
da1 probe       # 0.96 bytes a millisecond, a 1,005 ms trip at most
present
send 500 probe open
expect frameopen yes
wrote 200
cut
expect flush yes
dropped         # the frame cut: its probe is never answered, and not waited for
expect frameopen no
present
hold            # after the cut, a slow line gets no more frames
end
close 100 da2
expect endwait 5000=1783  # 1.5 x (1005 ms + 144 bytes / 0.955) + 50
expect endwait 1500=1500
expect closed no
da1 none
da2
expect closed yes
)";
// Without DA2 the closing probe is a DA1 counted among the probes: what the terminal holds is
// not dropped (their answers would never come), and the answer after all of theirs ends it.
constexpr const char* kCutWithoutDa2 = R"(
asked
da1 fence
present
send 957 probe
wrote all
+1005
da1 probe
present
send 500 probe
wrote all
cut
expect flush no
end
close 50 da1
expect closed no
da1 probe
expect closed no
da1 probe
expect closed yes
)";
// A local terminal is fast: after a cut it still gets the frames of the program's last moments,
// and nothing is dropped. The normal end waits for the closing answer as long as there is.
constexpr const char* kFastLink = R"(
asked
da2support
da1 fence
present
send 20000 probe
wrote all
+2
da1 probe
cut
expect flush no
present
send 30 probe
)";
constexpr const char* kNormalEnd = R"(
asked
da2support
da1 fence
present
send 20000 probe
wrote all
+2
da1 probe
end
present
last 30         # the last frame: no probe after it
close 40 da2
expect endwait 4000=750   # a fast link: at least 750 ms, for a busy terminal
)";
TEST(FramePacer, AWayOutClosesTheProbesAndWaitsForTheLastAnswer) {
  RunScript(kCutOnASlowLine);
  RunScript(kCutWithoutDa2);
  RunScript(kFastLink);
  RunScript(kNormalEnd);
}

// The cursor hides for frames that take more than 5 ms to arrive: at 0.96 bytes a millisecond
// nearly every frame, on a local terminal none of the small ones.
constexpr const char* kCursorSlow = R"(
asked
da1 fence
expect hide 0   # the pace is not known yet
present
send 957 probe
wrote all
+1005
da1 probe
expect hide 4
)";
constexpr const char* kCursorFast = R"(
asked
da1 fence
present
send 19997 probe
wrote all
+2
da1 probe
expect hide 50000
)";
// A link with a burst allowance shows small frames at once, then the rest at its own pace: the
// slowest of the last large frames says how long a frame takes.
constexpr const char* kCursorBurst = R"(
asked
da1 fence
present
send 2997 probe
wrote all
+3000
da1 probe       # a large frame at 1 byte a millisecond
present
send 60 probe
wrote all
+1
da1 probe       # a small one within the burst: 63 bytes a millisecond at its fastest
expect hide 5
)";
TEST(FramePacer, TheCursorHidesForFramesThatTravelLong) {
  RunScript(kCursorSlow);
  RunScript(kCursorFast);
  RunScript(kCursorBurst);
}

}  // namespace
}  // namespace appform
