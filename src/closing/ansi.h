// Writes one line of the closing picture's small ANSI subset at the cursor.
#pragma once

#include <string_view>

namespace appform {

// The subset: ESC[nC writes n blanks in the current colours; ESC[b;fm sets the background to b,
// then the foreground to f; ESC[fm sets the foreground alone. The numbers are the console's own
// colour numbers, handed on as they are (leading blanks before a number are skipped). Every other
// byte is a plain character. The line ends with a line end; the colours stay in force after it.
//
// Anything else that starts with ESC is dropped without a trace: an ESC not followed by "[",
// another final letter, a sequence without digits, extra parameters, a number above 255, a
// sequence that the line ends inside (or that a byte outside the parameter range cuts short:
// processing goes on at that byte). A background of two digits or more is taken like
// SetBackColor takes it, mod 8. Nothing is ever read past the end of the line.
void WriteAnsiLine(std::string_view line);

}  // namespace appform
