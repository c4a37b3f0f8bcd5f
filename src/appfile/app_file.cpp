// The application file: the title line, the general answers, an empty line and the role's
// answers, in CP437 with CR LF line ends. Where nothing would be lost by it, the file is written
// under a name of its own beside the final one and put in place only once it is whole and on
// the disk, so that two runs that pick the same name never mix, and a failure leaves whatever
// was there before exactly as it was. Where a rename would lose something of the file that is
// there (a second name, an access list, its owner or group, a directory that takes no new
// file), that file is emptied and written in place, as an editor saves it.
#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include "appfile/appfile.h"
#include "pc/cp437.h"

namespace appform {
namespace {

// The longest line: a prompt, an answer of 255 bytes, CR LF.
constexpr size_t kLineMax = 80 + 255 + 2;

// A name no typed one can be (those have at most 12 bytes), hidden from a plain listing.
std::string TempName() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  std::string name = ".appform-";
  for (int i = 0; i < 10; ++i) name += kChars[pick(random)];
  return name + ".tmp";
}

// Collisions of ten random characters are rare; a few tries cover them.
constexpr int kTempTries = 8;

// A directory that will not take a second file beside the one there (no write permission, no
// room): that file can still be written in place.
bool RefusesANewFile(int err) {
  return err == EACCES || err == EPERM || err == ENOSPC || err == EDQUOT;
}

class AppFileWriter {
 public:
  AppFileWriter(FileSystem& fs, std::string_view name) : fs_(fs), name_(name) {}
  // Whatever way out is taken (a failure, or the program ending in the middle), nothing of a
  // new file beside the final name stays behind.
  ~AppFileWriter() { Discard(); }

  bool Open() {
    // Anything but a regular file in the final name's place (a planted link, a FIFO, a device,
    // a directory) is refused untouched.
    FileFacts old;
    if (const int err = fs_.Inspect(name_, old); err != 0) return Fail(err, kAppFileCreateAt);
    // What the user may not write stays as it is, as the system would have refused to open it.
    if (old.exists && old.write_error != 0) return Fail(old.write_error, kAppFileCreateAt);
    if (!old.exists) return OpenBeside(false);
    if (old.links == 1 && !old.extras && OpenBeside(true)) return true;
    return result_.error == 0 && OpenInPlace();
  }

  bool Write(const char* p, size_t n) {
    bytes_ += n;
    while (n > 0) {
      size_t done = 0;
      if (const int err = fs_.Write(handle_, p, n, done); err != 0) {
        return Fail(err, kAppFileWriteAt);
      }
      if (done == 0) {  // stored nothing, said nothing
        result_ = {kDosDiskFull, kAppFileWriteAt, 0};
        return false;
      }
      p += done;
      n -= done;
    }
    return true;
  }

  bool Finish() {
    if (const int err = fs_.Sync(handle_); err != 0) return Fail(err, kAppFileWriteAt);
    const int handle = std::exchange(handle_, -1);
    if (const int err = fs_.Close(handle); err != 0) return Fail(err, kAppFileCloseAt);
    if (!temp_.empty()) {
      if (const int err = fs_.Rename(temp_, name_); err != 0) return Fail(err, kAppFileCloseAt);
      temp_.clear();
    }
    result_.bytes = bytes_;
    return true;
  }

  const AppFileResult& result() const { return result_; }

 private:
  // A new file beside the final name. Over an old file, false (and no error) where the new one
  // could not be made to look like it: the old one is then written in place.
  bool OpenBeside(bool over_old) {
    int err = EEXIST;
    for (int i = 0; i < kTempTries && err == EEXIST; ++i) {
      temp_ = TempName();
      err = fs_.CreateNew(temp_, handle_);
    }
    if (err != 0) {
      temp_.clear();
      return over_old && RefusesANewFile(err) ? false : Fail(err, kAppFileCreateAt);
    }
    // Its owner, group and mode before a byte is in it: a private file's content is never
    // readable by others, not even for a moment.
    if (over_old && fs_.TakeAttributes(handle_, name_) != 0) {
      Discard();
      return false;
    }
    return true;
  }
  // The old file itself, emptied: its names, owner, group, mode and access list stay as they
  // are. Opening and emptying it are the create, as DOS's create empties a file that is there.
  bool OpenInPlace() {
    if (const int err = fs_.OpenExisting(name_, handle_); err != 0) {
      return Fail(err, kAppFileCreateAt);
    }
    if (const int err = fs_.Truncate(handle_); err != 0) return Fail(err, kAppFileCreateAt);
    return true;
  }
  bool Fail(int err, ErrorLocation where) {
    result_ = {DosErrorFromErrno(err), where, 0};
    return false;
  }
  void Discard() {
    if (handle_ >= 0) fs_.Close(std::exchange(handle_, -1));
    if (!temp_.empty()) fs_.Remove(std::exchange(temp_, {}));
  }

  FileSystem& fs_;
  std::string_view name_;
  std::string temp_;  // the new file beside the final name; empty when writing in place
  int handle_ = -1;
  size_t bytes_ = 0;
  AppFileResult result_;
};

}  // namespace

std::vector<std::string> AppFileLines(const AppState& s) {
  const int role = s.form.CurrentRole;  // 1..5: " Quit " never names a file
  const auto& answers = s.form.Answers[role];
  std::vector<std::string> lines;
  auto line = [&](std::string_view a = {}, std::string_view b = {}) {
    std::string text(a);
    text.append(b);
    if (text.size() > kLineMax - 2) text.resize(kLineMax - 2);
    lines.push_back(text + "\r\n");
  };
  line("ZAV APPLICATION FORM");
  for (int i = 1; i <= kGeneralFields; ++i) line(FieldPrompts[0][i], answers[i]);
  line();
  for (int i = 1; i <= kRoleItems; ++i) {
    if (FieldLimits[role][i] != 0) line(FieldPrompts[role][i], answers[i + kGeneralFields]);
  }
  return lines;
}

AppFileResult StoreAppFile(FileSystem& fs, std::string_view name,
                           const std::vector<std::string>& lines) {
  AppFileWriter file(fs, name);
  if (!file.Open()) return file.result();
  for (const std::string& line : lines) {
    if (!file.Write(line.data(), line.size())) return file.result();
  }
  file.Finish();
  return file.result();
}

void WriteAppFile(const AppState& s) {
  const std::string_view typed = s.AppFileName;
  // The name is the applicant's, one file in the directory: a "/" would make it a path into
  // some other directory, which is refused as a path that was not found.
  if (typed.find('/') != std::string_view::npos) RunError(kDosPathNotFound, kAppFileCreateAt);
  // Shown in a listing as it was typed; the contents stay CP437.
  const std::string name = Cp437ToUtf8(typed);
  const AppFileResult r = StoreAppFile(DosFiles(), name, AppFileLines(s));
  if (r.error != 0) RunError(r.error, r.where);
  if (const auto& told = TheRuntime().app_file_written) told(name, s.form.CurrentRole, r.bytes);
}

}  // namespace appform
