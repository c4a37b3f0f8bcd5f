// The file-name prompt and the application file it names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/runtime.h"
#include "state/app_state.h"

namespace appform {

enum class PromptOutcome { Escape, Accepted };

// Where the instruction line tells the applicant to send the file. Build settings
// (APPFORM_CONTACT_EMAIL, APPFORM_CONTACT_NICK).
extern const std::string_view ContactEmail;
extern const std::string_view ContactNick;

// The longest name the prompt takes, before ".app".
inline constexpr int kAppNameMax = 8;

// What the run-time error report names when an operation on the file fails.
inline constexpr ErrorLocation kAppFileCreateAt{0x0001, 0x0010};
inline constexpr ErrorLocation kAppFileWriteAt{0x0001, 0x0020};
inline constexpr ErrorLocation kAppFileCloseAt{0x0001, 0x0030};

// On Accepted, s.AppFileName holds the name with ".app" appended.
PromptOutcome AskAppFileName(AppState& s);
// Writes the application into the file of that name on the run time's disk (see StoreAppFile);
// the run time is told once it is in place. A failure ends the program with the run-time error
// report.
void WriteAppFile(const AppState& s);

// The file's lines for the current role, each with its CR LF.
std::vector<std::string> AppFileLines(const AppState& s);

// What putting the file in place came to: 0, or the DOS error number and where it struck.
struct AppFileResult {
  int error = 0;
  ErrorLocation where{};
  size_t bytes = 0;  // the file's size once it is in place
};
// Writes `lines` into the file `name`, each line with its test, puts it on the disk and closes
// it. Nothing is written while something other than a regular file stands at `name`, nor when
// the user may not write the regular file there (which stays as it was). Otherwise the lines go
// into a new file of a name of its own beside `name` (longer than any typed name), which is
// renamed onto `name` once it is whole: on any failure, and when the program ends in the middle
// (an exception through here), it is removed and `name` is left as it was. Where a rename would
// not keep what the old file had (a second name, extended attributes, an owner, group or mode
// the new file cannot be given, a directory that takes no new file), the old file is emptied
// and written in place instead, and a failure may leave it partly written.
AppFileResult StoreAppFile(FileSystem& fs, std::string_view name,
                           const std::vector<std::string>& lines);

}  // namespace appform
