// Many applicants at once through a real OpenSSH server on loopback, configured from the
// door's shipped Match block: N concurrent ssh sessions (50, or 200 with --full; --sessions N),
// connected one after another, each walking a SiteOp run at human pace (a key every 150 ms) to
// the same file name. Prints per-session memory and idle CPU of the program, the key-echo
// latency across all sessions, the CPU of the sshd processes and the count of whole, distinct
// applications in the spool. The door's limits on sessions are raised to let every client in
// (all come from 127.0.0.1), unless `--max-sessions M` sets the program's: then the sessions
// past M are to be refused cleanly (the busy line, exit status 75). `--server-cpus 0,1` runs
// sshd and the programs on two processors alone. `--hostile`: one client in ten never reads
// once on the form and one in ten floods it with keys; the figures are then the others'.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "applicant.h"
#include "loopback_sshd.h"
#include "pty_session.h"

namespace {

namespace fs = std::filesystem;
using appform::e2e::LoopbackSshd;
using appform::e2e::PtySession;
using namespace appform::e2e::applicant;
using Clock = std::chrono::steady_clock;

constexpr int kKeyGapMs = 150;
constexpr int kConnectGapMs = 40;  // the ramp: one new connection this often
constexpr int kIdleWindowS = 20;   // the CPU clock counts in 10 ms ticks
constexpr int kBoundS = 600;       // the whole benchmark, against a hang

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time (user + system) of a process, in seconds; -1 when it is gone.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Pss and Private_Clean + Private_Dirty of a process, in kB.
std::pair<long, long> Memory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  long pss = 0, priv = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    long v = 0;
    if (!(fields >> key >> v)) continue;
    if (key == "Pss:") pss = v;
    if (key == "Private_Clean:" || key == "Private_Dirty:") priv += v;
  }
  return {pss, priv};
}

// Every sshd process and its CPU seconds.
std::map<pid_t, double> SshdCpu() {
  std::map<pid_t, double> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) != LoopbackSshd::kSshd) continue;
    const pid_t pid = std::stoi(name);
    const double cpu = CpuSeconds(pid);
    if (cpu >= 0) out[pid] = cpu;
  }
  return out;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * (v.size() - 1) + 0.5));
  return v[i];
}

struct Session {
  // With --hostile some clients misbehave once on the form: one never reads what comes, one
  // floods the field with keys. The others walk as usual.
  enum Kind { kWalker, kSilent, kFlooder } kind = kWalker;
  Clock::time_point next_flood;
  std::unique_ptr<PtySession> pty;
  std::string nick;
  std::vector<Step> steps;
  size_t next = 0;  // the step to send next
  bool waiting = false;
  Clock::time_point sent, due;
  std::vector<double> echo_ms;
  bool failed = false;
};

// Pumps the sessions until each has done `until` (its step count, or the ones before), sending
// each step once the one before showed and kKeyGapMs passed. With `walk` false, sessions only
// take their output.
bool Drive(std::vector<Session*>& group, size_t steps_until, Clock::time_point deadline) {
  for (;;) {
    bool all_done = true;
    const auto now = Clock::now();
    for (Session* s : group) {
      if (s->failed) continue;
      const bool misbehaving = s->kind != Session::kWalker && s->next >= 2 && steps_until > 2;
      if (misbehaving && s->kind == Session::kSilent) continue;  // never read again
      s->pty->Pump(0);
      if (misbehaving) {  // a burst of printable keys every 200 ms
        if (now >= s->next_flood) {
          std::string burst;
          for (int k = 0; k < 512; ++k) burst += static_cast<char>('!' + (k * 7) % 90);
          s->pty->Send(burst);
          s->next_flood = now + std::chrono::milliseconds(200);
        }
        continue;
      }
      const size_t until = std::min(steps_until, s->steps.size());
      if (s->waiting) {
        if (s->steps[s->next].shows(*s->pty)) {
          // A typed character's echo, or the Done button lit by Up; the other steps change the
          // screen (a transition, the closing picture sliding in) and are not echoes.
          const std::string& keys = s->steps[s->next].keys;
          if ((keys.size() == 1 && keys[0] >= ' ') || keys == kUp) {
            s->echo_ms.push_back(Ms(Clock::now() - s->sent));
          }
          s->waiting = false;
          ++s->next;
          s->due = Clock::now() + std::chrono::milliseconds(kKeyGapMs);
        } else if (!s->pty->running()) {
          s->failed = true;
          continue;
        }
      }
      if (!s->waiting && s->next < until && now >= s->due) {
        s->pty->Send(s->steps[s->next].keys);
        s->sent = Clock::now();
        s->waiting = true;
      }
      all_done &= s->next >= until;
    }
    if (all_done) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

constexpr const char* kUsage =
    "Usage: ssh_load [--full] [--sessions N] [--max-sessions M] [--server-cpus LIST] "
    "[--hostile]\n"
    "  N ssh sessions (50; 200 with --full) through sshd on 127.0.0.1, each walking the form;\n"
    "  --max-sessions M: the door's limit, the sessions past it refused (else raised for all);\n"
    "  --server-cpus 0,1: sshd and the programs on those processors alone;\n"
    "  --hostile: one client in ten never reads, one in ten floods keys.\n"
    "Exit status 0 when every walking session left its whole file (and the refused ones were\n"
    "refused cleanly), 77 where sshd cannot run here, else 1.\n";

}  // namespace

int main(int argc, char** argv) {
  int n = 50;
  long max_sessions = -1;
  bool hostile = false;
  std::vector<int> server_cpus;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (std::strcmp(argv[i], "--full") == 0) {
      n = 200;
    } else if (std::strcmp(argv[i], "--hostile") == 0) {
      hostile = true;
    } else if (std::strcmp(argv[i], "--sessions") == 0 && has_value) {
      n = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--max-sessions") == 0 && has_value) {
      max_sessions = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--server-cpus") == 0 && has_value) {
      // sshd and the programs on those processors alone, the clients and this program (which
      // reads every session's screen) elsewhere.
      std::stringstream list(argv[++i]);
      for (std::string c; std::getline(list, c, ',');) server_cpus.push_back(std::atoi(c.c_str()));
    } else {
      std::fprintf(stderr, "ssh_load: unknown argument '%s'\n%s", argv[i], kUsage);
      return 2;
    }
  }
  n = std::clamp(n, 1, 1000);
  const auto deadline = Clock::now() + std::chrono::seconds(kBoundS);

  char tmpl[] = "/tmp/appform_ssh_load_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path work = tmpl;
  LoopbackSshd sshd;
  std::string why;
  if (!sshd.Start(work, fs::path(APPFORM_BUILD_DIR) / "door/sshd_config.d/appform-door.conf",
                  appform::e2e::BinaryPath("appform"), why, server_cpus,
                  {"--max-sessions", std::to_string(max_sessions >= 0 ? max_sessions : n),
                   "--max-per-address", std::to_string(n)})) {
    std::printf("ssh_load: no sshd on loopback here: %s\n", why.c_str());
    fs::remove_all(work);
    return 77;
  }
  std::printf("ssh_load: %d sessions through sshd on 127.0.0.1, %ld processors online", n,
              ::sysconf(_SC_NPROCESSORS_ONLN));
  if (!server_cpus.empty()) std::printf(", the server on %zu of them", server_cpus.size());
  if (max_sessions >= 0) std::printf(", the door's --max-sessions %ld", max_sessions);
  std::printf("\n");

  // Connect, one after another; each on to its form.
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<Session*> all;
  for (int i = 0; i < n; ++i) {
    auto s = std::make_unique<Session>();
    char nick[16];
    std::snprintf(nick, sizeof nick, "u%04d", i);
    s->nick = nick;
    s->steps = SiteOpWalk(s->nick, "same");
    if (hostile && i % 10 == 3) s->kind = Session::kSilent;
    if (hostile && i % 10 == 7) s->kind = Session::kFlooder;
    PtySession::Options o;
    o.argv = sshd.ClientArgv();
    s->pty = std::make_unique<PtySession>(o);
    std::string error;
    if (!s->pty->Start(error)) {
      std::printf("ssh_load: session %d did not start: %s\n", i, error.c_str());
      return 1;
    }
    // The menu first: the first step (Enter) must not go before the program reads keys.
    s->steps.insert(s->steps.begin(), Step{"", ShowsMenu});
    all.push_back(s.get());
    sessions.push_back(std::move(s));
    Drive(all, 0, deadline);  // take what has come meanwhile
    std::this_thread::sleep_for(std::chrono::milliseconds(kConnectGapMs));
  }
  if (!Drive(all, 2, deadline)) {
    std::printf("ssh_load: not every session reached its form in time\n");
  }
  // Past the door's --max-sessions: refused cleanly is the busy line on the client's screen and
  // exit status 75, before any screen of the form.
  int refused = 0, refused_cleanly = 0;
  std::erase_if(all, [&](Session* s) {
    if (!s->failed || s->pty->running()) return false;
    ++refused;
    refused_cleanly +=
        s->pty->exit_code() == 75 && !ShowsMenu(*s->pty) &&
        s->pty->ScreenContains("The form is busy; please try again in a few minutes.");
    return true;
  });
  // The echo times so far are the connection's and the menu's: not key echoes.
  for (Session* s : all) s->echo_ms.clear();

  // On the form, idle: the program's memory and CPU.
  std::vector<pid_t> pids = sshd.ProgramPids();
  std::vector<double> cpu0;
  for (pid_t p : pids) cpu0.push_back(CpuSeconds(p));
  const std::map<pid_t, double> sshd_idle_start = SshdCpu();
  const auto idle_start = Clock::now();
  while (Clock::now() - idle_start < std::chrono::seconds(kIdleWindowS)) {
    for (Session* s : all) s->pty->Pump(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double idle_s = Ms(Clock::now() - idle_start) / 1000;
  const std::map<pid_t, double> sshd_idle_end = SshdCpu();
  std::vector<double> idle_pct, pss, priv;
  for (size_t i = 0; i < pids.size(); ++i) {
    const double c = CpuSeconds(pids[i]);
    if (c >= 0 && cpu0[i] >= 0) idle_pct.push_back((c - cpu0[i]) / idle_s * 100);
    const auto [p, v] = Memory(pids[i]);
    pss.push_back(p / 1024.0);
    priv.push_back(v / 1024.0);
  }

  // With --hostile the misbehaving clients have been at it for a while before the others walk:
  // long enough for every buffer between a client that never reads and its program to fill.
  double soak_priv_max = 0;
  if (hostile) {
    const auto soak_start = Clock::now();
    while (Clock::now() - soak_start < std::chrono::seconds(kIdleWindowS)) {
      Drive(all, 2, deadline);  // the form reached, nothing more for the walkers
      std::vector<Session*> bad;
      for (Session* s : all) {
        if (s->kind != Session::kWalker) bad.push_back(s);
      }
      Drive(bad, 1000, Clock::now());  // one round: the floods go on, the silent stay silent
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (pid_t p : pids) soak_priv_max = std::max(soak_priv_max, Memory(p).second / 1024.0);
  }

  // The walk, every session at once, a key every 150 ms; then the closing screen's key.
  const auto walk_start = Clock::now();
  const bool walked = Drive(all, 1000, deadline);
  const double walk_s = Ms(Clock::now() - walk_start) / 1000;
  const std::map<pid_t, double> sshd_after = SshdCpu();
  int ended = 0, failed = 0, walkers = 0;
  for (Session* s : all) {
    if (s->kind == Session::kWalker) {
      s->pty->Send(kEnter);
    } else {
      s->pty->Signal(SIGKILL);  // the misbehaving client goes away
    }
  }
  for (Session* s : all) {
    const bool exited = s->pty->WaitExit(30000);
    if (s->kind != Session::kWalker) continue;
    ++walkers;
    ended += exited && s->pty->exit_code() == 0;
    failed += s->failed;
  }

  std::vector<double> echo;
  for (Session* s : all) {
    if (s->kind == Session::kWalker) echo.insert(echo.end(), s->echo_ms.begin(), s->echo_ms.end());
  }
  auto sshd_between = [](const std::map<pid_t, double>& from, const std::map<pid_t, double>& to) {
    double sum = 0;
    for (const auto& [pid, cpu] : to) {
      auto before = from.find(pid);
      if (before != from.end()) sum += cpu - before->second;
    }
    return sum;
  };
  const double sshd_idle = sshd_between(sshd_idle_start, sshd_idle_end);
  const double sshd_cpu = sshd_between(sshd_idle_end, sshd_after);
  // Whole, distinct applications: each nick's file once, byte for byte.
  std::set<std::string> expected, found;
  for (Session* s : all) {
    if (s->kind == Session::kWalker) expected.insert(SiteOpFile(s->nick));
  }
  int whole = 0, entries = 0;
  for (const auto& d : fs::directory_iterator(sshd.spool())) {
    if (d.path().filename() == ".state") continue;  // the sessions' slots
    ++entries;
    std::ifstream in(d.path() / "same.app", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (expected.count(bytes) != 0 && found.insert(bytes).second) ++whole;
  }
  auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
  };
  auto max = [](const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  };

  std::printf("  programs measured on the form          %zu of %d\n", pids.size(), n);
  std::printf("  per session Pss (MB)                   mean %.2f  max %.2f\n", mean(pss),
              max(pss));
  std::printf("  per session private (MB)               mean %.2f  max %.2f\n", mean(priv),
              max(priv));
  std::printf("  per session CPU idle on the form (%%)   mean %.3f  max %.3f  (%.0f s)\n",
              mean(idle_pct), max(idle_pct), idle_s);
  std::printf("  key echo (ms), %zu keys               p50 %.1f  p99 %.1f  max %.1f\n", echo.size(),
              Percentile(echo, 50), Percentile(echo, 99), max(echo));
  std::printf("  sshd CPU, sessions idle on the form     %.3f %% of a core per session\n",
              sshd_idle / idle_s * 100 / n);
  std::printf(
      "  sshd CPU during the walk               %.2f s over %.1f s (%.3f %% of a core per "
      "session)\n",
      sshd_cpu, walk_s, sshd_cpu / walk_s * 100 / n);
  if (hostile) {
    int silent = 0;
    for (Session* s : all) silent += s->kind == Session::kSilent;
    std::printf("  misbehaving clients                    %d never read, %d flood keys\n", silent,
                n - walkers - silent);
    std::printf("  private memory after %d s of it (MB)   max %.2f\n", kIdleWindowS, soak_priv_max);
  }
  if (max_sessions >= 0) {
    std::printf("  sessions refused, cleanly               %d, %d (--max-sessions %ld)\n", refused,
                refused_cleanly, max_sessions);
  }
  std::printf("  sessions ended with 0                  %d of %d%s\n", ended, walkers,
              walked && failed == 0 ? "" : " (some did not finish the walk)");
  std::printf("  whole distinct applications in spool   %d of %d (%d entries)\n", whole, walkers,
              entries);
  sshd.Stop();
  fs::remove_all(work);
  const int expected_refused =
      max_sessions >= 0 ? std::max(0, n - static_cast<int>(max_sessions)) : 0;
  return whole == walkers && entries == walkers && refused == expected_refused &&
                 refused_cleanly == refused
             ? 0
             : 1;
}
