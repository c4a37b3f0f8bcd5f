// An always-on check: a broken precondition of the program's own wiring (a console used before
// it is installed, a second terminal device) ends the program with a clear message. It stays in
// release builds, where assert() is compiled out.
#pragma once

namespace appform {

// Writes "appform: internal error: <what>" to standard error and aborts, so that the crash
// path hands the terminal back and the message is shown after it.
[[noreturn]] void CheckFailed(const char* what);

inline void Check(bool ok, const char* what) {
  if (!ok) CheckFailed(what);
}

}  // namespace appform
