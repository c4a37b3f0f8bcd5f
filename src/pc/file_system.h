// The disk as the program's file services reach it: one directory, where a file is either
// written under a name of its own and then put in place under its final name in one step, or
// written in place over the file that stands there. Failures come back as the system's error
// number (errno); what they mean to the program is the caller's business.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace appform {

// A name in the directory, or why not: one path component, not empty, no NUL (ENOENT, as the
// system says of a path that leads nowhere).
inline int FileNameError(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return ENOENT;
  if (name.find('/') != std::string_view::npos) return ENOENT;
  return 0;
}

// What stands at a name, as far as writing a new file there goes.
struct FileFacts {
  bool exists = false;  // a regular file is there (the rest is for it)
  // 0 when the user may write it, else why not (EACCES, EROFS, ...): the system's own check,
  // which knows the user's groups and access lists.
  int write_error = 0;
  unsigned links = 0;  // how many names it has
  // It carries more than an owner, a group and a mode (an access list, attributes of the
  // user's): a new file could not be given all of it.
  bool extras = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Looks at `name` without following a link and without opening it for writing: 0 with the
  // facts when nothing is there or a regular file is; EACCES when anything else is (a symbolic
  // link, a FIFO, a device, a socket, a directory); otherwise the error.
  virtual int Inspect(std::string_view name, FileFacts& facts) = 0;
  // Creates the new file `name` for writing: never one that exists (EEXIST), never through a
  // link. Returns 0 and sets `handle`, or the error.
  virtual int CreateNew(std::string_view name, int& handle) = 0;
  // Gives the file open on `handle` the owner, group and permission bits of the file at
  // `name`. 0 once it has every one of them, else the error (EPERM where the user may not).
  virtual int TakeAttributes(int handle, std::string_view name) = 0;
  // Opens the regular file `name` that is there for writing, as it is (not emptied), never
  // through a link and never waiting. Returns 0 and sets `handle`, or the error.
  virtual int OpenExisting(std::string_view name, int& handle) = 0;
  // Empties the file open on `handle`. 0 or the error.
  virtual int Truncate(int handle) = 0;
  // Writes up to `n` bytes; `written` says how many were stored. Returns 0 or the error; an
  // interrupted write is retried, a short one is not.
  virtual int Write(int handle, const void* data, size_t n, size_t& written) = 0;
  // Puts what was written on the disk itself. Returns 0 or the error.
  virtual int Sync(int handle) = 0;
  // Returns 0 or the error; the handle is gone either way.
  virtual int Close(int handle) = 0;
  // Gives the file `from` the name `to` in one step, replacing what `to` named. 0 or the error.
  virtual int Rename(std::string_view from, std::string_view to) = 0;
  // Removes the file `name`. 0 or the error.
  virtual int Remove(std::string_view name) = 0;
};

}  // namespace appform
