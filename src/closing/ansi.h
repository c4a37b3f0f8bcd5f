// Writes one line of the closing picture's small ANSI subset at the cursor.
#pragma once

#include <string_view>

namespace appform {

void WriteAnsiLine(std::string_view line);

}  // namespace appform
