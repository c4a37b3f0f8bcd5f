// The file-name prompt and the application file it names.
#pragma once

#include <string_view>

#include "form/app_state.h"
#include "shell/runtime.h"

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
// Creates (or empties) the file in the current directory and writes the application; a failure
// ends the program with the run-time error report.
void WriteAppFile(const AppState& s);

}  // namespace appform
