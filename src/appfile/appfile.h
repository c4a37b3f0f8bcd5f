// The file-name prompt and the application file it names.
#pragma once

#include <string_view>

#include "shell/app_state.h"

namespace appform {

enum class PromptOutcome { Escape, Accepted };

// On Accepted, s.AppFileName holds the name with ".app" appended.
PromptOutcome AskAppFileName(AppState& s);
// Creates (or empties) the file and writes the application; a failure ends the program with
// the run-time error report.
void WriteAppFile(const AppState& s);

}  // namespace appform
