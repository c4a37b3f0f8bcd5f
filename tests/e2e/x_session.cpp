// Xvfb, the program's process and its window's pixels read back as cells.
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_env.h"
#include "platform/window/vga_font.h"
#include "platform/window/window_device.h"

namespace appform::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// An unset PATH falls back to /usr/bin:/bin. Looking before the fork lets a caller name the
// missing program, where a failed exec would show only as exit code 127.
bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Returning lets Xlib carry on: the failed request then shows as a zero or null result, which the
// callers check. Xlib's own handler would end the test process.
int IgnoreXErrors(Display*, XErrorEvent*) {
  return 0;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string WindowBinaryPath(const std::string& name) {
  return std::string(E2E_BINARY_DIR) + "/" + name;
}

// The connection is closed while the server still runs; Xlib ends the whole process when it finds
// its server gone.
XServer::~XServer() {
  if (display_ != nullptr) XCloseDisplay(display_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

// On false, `why` holds the reason, which the tests print when they skip. The server picks a free
// display number itself (-displayfd), so runs side by side do not collide.
bool XServer::Start(std::string& why, int width, int height) {
  for (const char* p : {"Xvfb", "xdotool"}) {
    if (!OnPath(p)) {
      why = std::string(p) + " is not installed (Debian packages xvfb and xdotool)";
      return false;
    }
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    why = "no pipe";
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // A failed fork needs no branch of its own: with the write end closed below, the read meets end
  // of file at once and `number` stays empty.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    // The pipe is made without close-on-exec, so this descriptor survives the exec under the same
    // number.
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  // Polling in steps of 100 ms keeps the deadline in force while nothing arrives. The number ends
  // with a newline: "99\n" gives the display name ":99". If Xvfb dies first, the read returns 0
  // and the loop ends early.
  while (Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    why = "Xvfb did not start";
    return false;
  }
  name_ = ":" + number;
  display_ = XOpenDisplay(name_.c_str());
  if (display_ == nullptr) {
    why = "cannot connect to Xvfb on " + name_;
    return false;
  }
  XSetErrorHandler(&IgnoreXErrors);  // a window may go away between two requests
  return true;
}

// The compositor is stopped before the directory with its socket is removed. The error_code form
// keeps remove_all from throwing out of a destructor over a file it cannot remove.
WestonServer::~WestonServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, ec);
  if (!log_path_.empty()) ::unlink(log_path_.c_str());
}

// A client finds the socket by joining the two names, so both are needed. There is no DISPLAY
// here, which would offer SDL an X11 window instead.
std::vector<std::string> WestonServer::ClientEnv() const {
  return {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_dir_,
          // Under AddressSanitizer: Mesa's EGL, which SDL's Wayland driver loads for every window
          // and unloads at the end, leaves allocations whose stacks then name no module, so no
          // suppression can match them. The leak check stays on for the X11 runs.
          "LSAN_OPTIONS=detect_leaks=0"};
}

// Runs weston nested in `x`, which must already be started and must outlive it. Its output is then
// an ordinary X window, so Capture and xdotool work on it as on the program's own.
bool WestonServer::Start(XServer& x, std::string& why, int width, int height) {
  if (!OnPath("weston")) {
    why = "weston is not installed (Debian package weston)";
    return false;
  }
  // The templates are arrays because mkdtemp and mkstemp write the chosen name over the X's.
  char dir_tmpl[] = "/tmp/appform-wayland-XXXXXX";
  char log_tmpl[] = "/tmp/appform-weston-log-XXXXXX";
  const int log = ::mkstemp(log_tmpl);
  if (::mkdtemp(dir_tmpl) == nullptr || log < 0) {
    why = "no temporary directory";
    if (log >= 0) ::close(log);
    return false;
  }
  runtime_dir_ = dir_tmpl;  // mode 0700, as the compositor requires of it
  log_path_ = log_tmpl;
  // The test's own process id goes into the name: process 4321 gets "appform-4321".
  socket_ = "appform-" + std::to_string(::getpid());
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DISPLAY=" + x.name(),
                                  "XDG_RUNTIME_DIR=" + runtime_dir_};
  // The kiosk shell gives the program's window the whole output, so Capture can treat the output
  // as that window. --no-config keeps the user's own settings out, and --idle-time=0 keeps the
  // output from going blank during a wait.
  std::vector<std::string> argv = {"weston",
                                   "--backend=x11-backend.so",
                                   "--use-pixman",
                                   "--shell=kiosk-shell.so",
                                   "--socket=" + socket_,
                                   "--width=" + std::to_string(width),
                                   "--height=" + std::to_string(height),
                                   "--idle-time=0",
                                   "--no-config"};
  // These arrays point into the strings of `env` and `argv`, which must stay unchanged until the
  // exec. They are filled before the fork so that the child need not build them.
  std::vector<char*> envp, args;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::setsid();
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(log);
  if (pid_ < 0) {
    why = "fork failed";
    return false;
  }

  // Up when its socket is there and its output is shown.
  Display* d = x.display();
  const std::string socket_path = runtime_dir_ + "/" + socket_;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    int status;
    // A compositor that ended is noticed at once, not at the deadline. It has been reaped here, so
    // pid_ is cleared to keep the destructor from signalling a number that may belong to another
    // process by then.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::string text = ReadFile(log_path_);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      // Only the last line of the log is given. Without a newline rfind returns npos, and npos + 1
      // is 0, so the whole text is taken.
      why = "weston ended: " + text.substr(text.rfind('\n') + 1);
      return false;
    }
    if (::access(socket_path.c_str(), F_OK) == 0) {
      Window root, parent, *children = nullptr;
      unsigned int n = 0;
      // No window manager puts frames around windows here, so the output is a direct child of the
      // root. The list and both hint strings belong to the caller and are freed whether or not a
      // window matched.
      if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) != 0) {
        for (unsigned i = 0; i < n && output_ == 0; ++i) {
          XClassHint hint{};
          XWindowAttributes a;
          if (XGetClassHint(d, children[i], &hint) != 0) {
            if (hint.res_class != nullptr &&
                std::strcmp(hint.res_class, "Weston Compositor") == 0 &&
                XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable) {
              output_ = children[i];
            }
            if (hint.res_name != nullptr) XFree(hint.res_name);
            if (hint.res_class != nullptr) XFree(hint.res_class);
          }
        }
        if (children != nullptr) XFree(children);
      }
      if (output_ != 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  why = "weston did not show its output";
  return false;
}

// Builds the reverse of the font, from a glyph's 16 row masks to its code, for Capture. If the
// font cannot be loaded the map stays empty, and only cells of a single colour can be read.
WindowRun::WindowRun(XServer& x, Options options) : x_(x), options_(std::move(options)) {
  GlyphAtlas atlas;
  std::string error;
  if (LoadVgaFont(kVgaFontPath, atlas, error)) {
    // Where glyphs share a mask (a blank and the NUL glyph), printable ASCII wins.
    for (int pass = 0; pass < 2; ++pass) {
      // Later writes win, and codes run downwards, so the lowest code of a pass is kept. If 0, 32
      // and 255 share a mask, pass 0 stores 255 and then 0, and pass 1 replaces it with 32.
      for (int code = 255; code >= 0; --code) {
        const bool ascii = code >= 32 && code < 127;
        if (ascii != (pass == 1)) continue;
        glyph_codes_[atlas.rows[code]] = static_cast<uint8_t>(code);
      }
    }
  }
}

// A test that stops early leaves the program running. It is killed and reaped before its output
// files are removed.
WindowRun::~WindowRun() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
  if (!out_path_.empty()) ::unlink(out_path_.c_str());
  if (!err_path_.empty()) ::unlink(err_path_.c_str());
}

// True means only that the process was forked; a failed exec shows later as its exit code. Output
// goes to files, not pipes, so the program cannot block on a full pipe and its text can be read
// while it runs.
bool WindowRun::Start(std::string& error) {
  char out_tmpl[] = "/tmp/appform-window-out-XXXXXX";
  char err_tmpl[] = "/tmp/appform-window-err-XXXXXX";
  const int out = ::mkstemp(out_tmpl), err = ::mkstemp(err_tmpl);
  if (out < 0 || err < 0) {
    error = "no temporary files";
    return false;
  }
  out_path_ = out_tmpl;
  err_path_ = err_tmpl;
  std::vector<std::string> defaults = {"PATH=/usr/bin:/bin"};
  // getenv gives null for an unset HOME, which must not be added to a std::string.
  if (const char* home = std::getenv("HOME")) defaults.push_back(std::string("HOME=") + home);
  if (options_.wayland != nullptr) {
    defaults = ChildEnv(std::move(defaults), options_.wayland->ClientEnv());
  } else {
    defaults.push_back("DISPLAY=" + x_.name());
    // Under AddressSanitizer: what the libraries beneath SDL keep is theirs, not a leak of ours.
    defaults.push_back(std::string("LSAN_OPTIONS=suppressions=") + APPFORM_SOURCE_DIR +
                       "/tests/e2e/lsan_window.supp:print_suppressions=0");
  }
  std::vector<std::string> env = ChildEnv(std::move(defaults), options_.env);
  // options_.argv needs at least one entry, and the first must be a path: execve does not search
  // PATH.
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (std::string& a : options_.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) {
    error = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // Exit code 126 tells a bad working directory from a failed exec, which gives 127.
    if (!options_.cwd.empty() && ::chdir(options_.cwd.c_str()) != 0) ::_exit(126);
    ::setsid();  // no controlling terminal, as from a desktop
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  return true;
}

// Records the end of the program once. After that the process id may be reused, so exited_ bars
// any further wait or signal. With `wait` false it only looks and returns at once.
void WindowRun::Reap(bool wait) {
  if (exited_ || pid_ <= 0) return;
  int status;
  if (::wait4(pid_, &status, wait ? 0 : WNOHANG, &usage_) == pid_ &&
      (WIFEXITED(status) || WIFSIGNALED(status))) {
    exited_ = true;
    status_ = status;
  }
}

bool WindowRun::exited_normally() const {
  return exited_ && WIFEXITED(status_);
}
// A program that catches SIGHUP and exits with 129 gives 129 here and 0 from term_signal. One
// killed by SIGHUP gives -1 here and 1 there.
int WindowRun::exit_code() const {
  return exited_normally() ? WEXITSTATUS(status_) : -1;
}
int WindowRun::term_signal() const {
  return exited_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}
// Read afresh at each call, so during the run it holds what has been written so far.
std::string WindowRun::stdout_text() const {
  return ReadFile(out_path_);
}
std::string WindowRun::stderr_text() const {
  return ReadFile(err_path_);
}

// Finds the program's window by the process id it carries as a property, so other windows on the
// server are passed over. 0 means there is none yet, and WaitWindow asks again.
unsigned long WindowRun::FindWindow() const {
  Display* d = x_.display();
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  unsigned long found = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) == 0) return 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    // A window without the property also answers Success, but with no items, hence the further
    // checks.
    if (XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr && items == 1) {
      // Xlib hands over 32-bit property items as an array of long, even where long has 64 bits.
      const long pid = *reinterpret_cast<long*>(data);
      // The window must be viewable, as X refuses the focus to one that is not.
      XWindowAttributes a;
      if (pid == pid_ && XGetWindowAttributes(d, children[i], &a) != 0 &&
          a.map_state == IsViewable) {
        found = children[i];
      }
    }
    if (data != nullptr) XFree(data);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// To be called before Capture, Keys, TypeText or Close, which need window_ or the focus set here.
// Gives up early if the program ends first.
bool WindowRun::WaitWindow(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    Reap(false);
    if (exited_) return false;
    // The compositor's output is there before the program draws anything, so true does not yet
    // mean that the program's window shows. The caller must wait for its content.
    if (options_.wayland != nullptr) {
      // The compositor's pointer is drawn into its output: out of the picture's way.
      window_ = options_.wayland->output_window();
      const std::string id = std::to_string(window_);
      Run({"xdotool", "windowfocus", "--sync", id});
      Run({"xdotool", "mousemove", "--window", id, "0", "0"});
      return true;
    }
    window_ = FindWindow();
    if (window_ != 0) {
      // No window manager hands out the focus: take it as one would on a click.
      Run({"xdotool", "windowfocus", "--sync", std::to_string(window_)});
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Turns the window's pixels back into characters and colours in cells_. On false the cells of the
// last good picture stay as they were.
bool WindowRun::Capture() {
  Display* d = x_.display();
  if (window_ == 0) return false;
  XWindowAttributes a;
  if (XGetWindowAttributes(d, window_, &a) == 0) return false;
  XImage* img = XGetImage(d, window_, 0, 0, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  width_ = a.width;
  height_ = a.height;
  // Takes the colour apart as 8 bits each, red highest, which fits the 24-bit screen
  // XServer::Start asks for: 0xAA5500 gives AA, 55 and 00.
  auto pixel = [&](int x, int y) {
    const unsigned long v = XGetPixel(img, x, y);
    return Rgb8{static_cast<uint8_t>((v >> 16) & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
                static_cast<uint8_t>(v & 0xFF)};
  };
  // The picture as the device lays it out: a whole factor, centred.
  const int k = std::max(1, std::min(a.width / kVgaWidth, a.height / kVgaHeight));
  const int ox = (a.width - kVgaWidth * k) / 2, oy = (a.height - kVgaHeight * k) / 2;
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kCols; ++col) {
      Rgb8 colours[2];
      int ncolours = 0;
      bool too_many = false;
      std::array<uint16_t, 16> mask_first{};  // lit where the first colour is
      for (int y = 0; y < kGlyphHeight; ++y) {
        for (int x = 0; x < kGlyphWidth; ++x) {
          // Each font pixel covers k x k screen pixels, and the one at its middle is sampled. With
          // k = 2 and ox = 240, x = 4 in col 30 is read at 240 + 274 * 2 + 1 = 789.
          const Rgb8 c = pixel(ox + (col * kGlyphWidth + x) * k + k / 2,
                               oy + (row * kGlyphHeight + y) * k + k / 2);
          int i = 0;
          while (i < ncolours && !(colours[i] == c)) ++i;
          if (i == ncolours) {
            // A glyph has one ink and one ground, so a cell with a third colour is no readable
            // character and keeps the default value.
            if (ncolours == 2) {
              too_many = true;
              continue;
            }
            colours[ncolours++] = c;
          }
          if (i == 0) mask_first[y] |= static_cast<uint16_t>(1u << x);
        }
      }
      WindowCell& cell = cells_[row * kCols + col];
      cell = WindowCell{};
      if (too_many || ncolours == 0) continue;
      // One colour alone cannot tell a blank from a solid block; both are read as a space.
      if (ncolours == 1) {
        cell = WindowCell{' ', colours[0], colours[0]};
        continue;
      }
      std::array<uint16_t, 16> mask_second;
      // The first colour met, at the top left, may be ink or ground, so the inverse is looked up
      // as well. Only nine bits count: a row of 0x018 becomes 0x1E7.
      for (int y = 0; y < 16; ++y) mask_second[y] = static_cast<uint16_t>(~mask_first[y] & 0x1FF);
      auto first = glyph_codes_.find(mask_first), second = glyph_codes_.find(mask_second);
      auto ascii = [](uint8_t c) { return c >= 32 && c < 127; };
      // When both readings are glyphs, the second wins only if it alone is printable ASCII.
      // Otherwise the top left colour is taken as the ink. If neither is known, the cell keeps its
      // default.
      if (first != glyph_codes_.end() &&
          (second == glyph_codes_.end() || ascii(first->second) || !ascii(second->second))) {
        cell = WindowCell{first->second, colours[0], colours[1]};
      } else if (second != glyph_codes_.end()) {
        cell = WindowCell{second->second, colours[1], colours[0]};
      }
    }
  }
  XDestroyImage(img);
  return true;
}

// Rows and columns count from 1. Each cell gives exactly one byte, '?' for code 0, so a column is
// always found at index col - 1. Codes above 127 stay raw font codes, not UTF-8.
std::string WindowRun::RowText(int row) const {
  std::string out;
  for (int col = 1; col <= kCols; ++col) {
    const uint8_t ch = Cell(col, row).ch;
    out += ch == 0 ? '?' : static_cast<char>(ch);
  }
  return out;
}

// Each round takes a new picture, and `pred` is asked only if that worked. After true, cells_
// still holds the picture that satisfied it, so checks that follow see the same one.
bool WindowRun::WaitFor(const std::function<bool()>& pred, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    if (Capture() && pred()) return true;
    Reap(false);
    if (exited_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

// Returns when the tool has ended, so input is sent in the order of the calls. Its exit status is
// not kept: a key that was not sent shows up as a timeout in the next wait.
void WindowRun::Run(const std::vector<std::string>& argv) const {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    ::setenv("DISPLAY", x_.name().c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status;
  if (pid > 0) ::waitpid(pid, &status, 0);
}

// Each entry is one stroke by its xdotool name, such as "Return" or "ctrl+c". It goes to whichever
// window has the focus, so WaitWindow must come first.
void WindowRun::Keys(const std::vector<std::string>& keys) {
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "40"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  Run(argv);
}

void WindowRun::TypeText(const std::string& text) {
  Run({"xdotool", "type", "--delay", "40", text});
}

// Sends the request a window manager sends for its close button, as none runs here. It only asks:
// the program decides how to end, and WaitExit sees the result.
void WindowRun::Close() {
  Display* d = x_.display();
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window_;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window_, False, NoEventMask, &ev);
  // Without the flush the event could sit in Xlib's buffer while WaitExit, which makes no X calls,
  // waits for its effect.
  XFlush(d);
}

void WindowRun::Signal(int sig) {
  if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

// Takes no pictures, as the window may already be gone. On a timeout the program is left running,
// and the destructor kills it.
bool WindowRun::WaitExit(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    Reap(false);
    if (exited_) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace appform::e2e
