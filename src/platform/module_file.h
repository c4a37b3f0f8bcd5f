// Reading a module file into memory, with DOS's way of finding it: names are not case-sensitive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace appform {

// Largest module file that is read at all; real modules are a few hundred kilobytes at most.
inline constexpr size_t kMaxModuleFileBytes = 16u << 20;

// The file to open for `name`: the name itself when it exists, else the first entry (in
// byte order) of its directory, the current one when it names none, whose name differs only
// in the case of ASCII letters. Empty when there is neither.
std::string FindFileIgnoringCase(std::string_view name);

// Reads the whole regular file found for `name`. False, quietly, when there is none, it is
// not a regular file, it is larger than kMaxModuleFileBytes or reading fails.
bool ReadModuleFile(std::string_view name, std::vector<uint8_t>& bytes);

}  // namespace appform
