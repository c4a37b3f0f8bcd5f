// Reading a module file into memory, with DOS's way of finding it (names are not
// case-sensitive) and the places an installed program keeps its data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace appform {

// Largest module file that is read at all; real modules are a few hundred kilobytes at most.
inline constexpr size_t kMaxModuleFileBytes = 16u << 20;

// The regular file to open for `name`: the name itself when it is one, else the first entry
// (in byte order) of its directory, the current one when it names none, whose name differs
// only in the case of ASCII letters and which is a regular file (through symbolic links).
// Anything else of that name (a directory, a FIFO, a device) is passed over unopened. Empty
// when there is none.
std::string FindFileIgnoringCase(std::string_view name);

// Where the program keeps its module, for the executable at `exe` (absolute, symbolic links
// resolved): the data directory `data_from_bin` relative to the executable's directory, then
// `build_assets` when the executable's directory is `build_dir` (run from its build tree).
// Either is left out when empty.
std::vector<std::string> ModuleDirectoriesFor(std::string_view exe, std::string_view data_from_bin,
                                              std::string_view build_dir,
                                              std::string_view build_assets);
// The same for this program: the executable through /proc/self/exe and the build's own
// settings (the install layout and, in the build tree, the checkout's assets/).
std::vector<std::string> ProgramModuleDirectories();

// Reads the whole regular file found for `name`: in the current directory, then, for a name
// without a directory part, in each of `directories` in order; the first regular file found is
// the one read. False, quietly, when there is none, it is larger than kMaxModuleFileBytes or
// reading fails.
bool ReadModuleFile(std::string_view name, std::vector<uint8_t>& bytes,
                    const std::vector<std::string>& directories = {});

}  // namespace appform
