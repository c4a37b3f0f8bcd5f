// Standard error caught for the whole run, so that nothing a library prints (libasound, SDL's
// drivers, libpulse, PipeWire, libdecor) lands on the screen or behind it, and the program's own
// notices held until the display has been handed back.
#pragma once

#include <string_view>

namespace appform {

// Points `err_fd` at an unlinked temporary file (a closed one at /dev/null) and tells the
// sanitizers' run time to show what was caught when one of them ends the process.
void CatchStderr(int err_fd);
// Standard error back where it was; what was caught shown when APPFORM_DEBUG is set (and not
// "0"), or when a sanitizer ended the process or reported (its report is among it).
// Async-signal-safe; once.
void PutBackStderr();
// A sanitizer printed a report and the run goes on. Async-signal-safe.
void NoteSanitizerReport();
// The same at the host's removal, with the sanitizers told to forget the catch.
void StopCatchingStderr();

// The real standard error, kept on a descriptor of its own while standard error is caught.
int ProgramErrorFd();

// The program's own words for the user ("appform: " and a line end are added): held while the
// host is installed and written to the real standard error when it is removed, after the
// display has been handed back; written at once when no host is installed.
void AddNotice(std::string_view text);
// The same for a line said to someone who knows nothing of the program (an applicant at the
// door): without the program's name.
void AddPlainNotice(std::string_view text);
// Holds notices from now on (true) or not (false).
void HoldNotices(bool hold);
// Writes the held notices where standard error really points, and forgets them.
void WriteNotices();

}  // namespace appform
