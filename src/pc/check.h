// An always-on check: a broken precondition of the program's own wiring (a console used before
// it is installed, a second terminal device) ends the program with a clear message. It stays in
// release builds, where assert() is compiled out.
#pragma once

namespace appform {

// Writes "appform: internal error: <what>" to standard error and aborts, so that the crash
// path hands the terminal back and the message is shown after it. While a display device holds
// standard error (it catches what libraries write there), it takes the failure instead: its
// handler hands the display back, writes the message to the real standard error and aborts.
[[noreturn]] void CheckFailed(const char* what);

using CheckFailureHandler = void (*)(const char* message);  // must not return
// Returns the handler in place before; nullptr puts the plain write back.
CheckFailureHandler SetCheckFailureHandler(CheckFailureHandler handler);

inline void Check(bool ok, const char* what) {
  if (!ok) CheckFailed(what);
}

}  // namespace appform
