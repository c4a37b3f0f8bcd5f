// The application file: the title line, the general answers, an empty line and the role's
// answers, in CP437 with CR LF line ends, written with a test after every operation.
#include <algorithm>
#include <cerrno>

#include "appfile/appfile.h"
#include "pc/cp437.h"

namespace appform {
namespace {

// The longest line: a prompt, an answer of 255 bytes, CR LF.
constexpr size_t kLineMax = 80 + 255 + 2;

class AppFileWriter {
 public:
  explicit AppFileWriter(std::string_view cp437_name) {
    // The name is the applicant's, one file in the current directory: a "/" would make it a
    // path into some other directory, which is refused as a path that was not found.
    if (cp437_name.find('/') != std::string_view::npos)
      RunError(kDosPathNotFound, kAppFileCreateAt);
    // Shown in a listing as it was typed; the contents stay CP437.
    const std::string name = Cp437ToUtf8(cp437_name);
    // Anything but a regular file in that name's place (a planted link, a FIFO, a device) is
    // refused untouched, as access denied.
    if (const int err = DosCreate(name, handle_); err != 0) {
      RunError(DosErrorFromErrno(err), kAppFileCreateAt);
    }
  }

  // One line, its CR LF added.
  void Line(std::string_view a = {}, std::string_view b = {}) {
    char buf[kLineMax];
    size_t n = 0;
    for (std::string_view part : {a, b}) {
      const size_t take = std::min(part.size(), kLineMax - 2 - n);
      std::copy_n(part.data(), take, buf + n);
      n += take;
    }
    buf[n++] = '\r';
    buf[n++] = '\n';
    WriteAll(buf, n);
  }

  void Close() {
    if (const int err = DosClose(handle_); err != 0) {
      RunError(DosErrorFromErrno(err), kAppFileCloseAt);
    }
  }

 private:
  void WriteAll(const char* p, size_t n) {
    while (n > 0) {
      size_t done = 0;
      if (const int err = DosWrite(handle_, p, n, done); err != 0) {
        RunError(DosErrorFromErrno(err), kAppFileWriteAt);
      }
      if (done == 0) RunError(kDosDiskFull, kAppFileWriteAt);  // stored nothing, said nothing
      p += done;
      n -= done;
    }
  }

  int handle_ = -1;
};

}  // namespace

void WriteAppFile(const AppState& s) {
  const int role = s.form.CurrentRole;  // 1..5: " Quit " never names a file
  const auto& answers = s.form.Answers[role];
  AppFileWriter file(s.AppFileName);
  file.Line("ZAV APPLICATION FORM");
  for (int i = 1; i <= kGeneralFields; ++i) file.Line(FieldPrompts[0][i], answers[i]);
  file.Line();
  for (int i = 1; i <= kRoleItems; ++i) {
    if (FieldLimits[role][i] != 0) file.Line(FieldPrompts[role][i], answers[i + kGeneralFields]);
  }
  file.Close();
}

}  // namespace appform
