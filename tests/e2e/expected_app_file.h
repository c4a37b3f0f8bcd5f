// The bytes the application file of a run must hold, from the answers typed: the end-to-end
// tests in the terminal and in the window compare against the same.
#pragma once

#include <string>

#include "state/form_tables.h"

namespace appform::e2e {

// The answers of the typical Coder run (role 3), by field (index 0 unused; field 14 left empty).
inline const std::string kTypicalAnswers[16] = {
    "",    "Nightowl", "nightowl", "Jane Doe", "Finland", "jane@example.org", "23", "C and Asm",
    "yes", "no",       "2",        "Foo, Bar", "Code",    "line one",         "",   "line three"};

// `answers[k]` is what was typed into field k (1..15; index 0 unused).
inline std::string ExpectedFile(int role, const std::string (&answers)[16]) {
  std::string f = "ZAV APPLICATION FORM\r\n";
  ForEachField(role, [&](int k, FieldRef field) {
    if (k == kGeneralFields + 1) f += "\r\n";
    f += std::string(field.prompt()) + answers[k] + "\r\n";
  });
  return f;
}

}  // namespace appform::e2e
