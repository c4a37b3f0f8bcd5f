// Files in memory, one directory, with the same refusals as the program's POSIX files: a name is
// one path component, a new file never replaces one, a handle is open until it is closed.
#include "platform/web/web_file_system.h"

#include <cerrno>
#include <utility>

#include "platform/web/web_js.h"

namespace appform {

int WebFileSystem::Inspect(std::string_view name, FileFacts& facts) {
  facts = FileFacts{};
  if (const int err = FileNameError(name); err != 0) return err;
  // What is here is a regular file the user may write, with one name and nothing more, or
  // nothing.
  facts.exists = files_.find(name) != files_.end();
  facts.links = facts.exists ? 1 : 0;
  return 0;
}

int WebFileSystem::CreateNew(std::string_view name, int& handle) {
  handle = -1;
  if (const int err = FileNameError(name); err != 0) return err;
  if (files_.find(name) != files_.end()) return EEXIST;
  files_.emplace(std::string(name), std::vector<uint8_t>{});
  handle = next_handle_++;
  open_.emplace(handle, Open{std::string(name), false});
  return 0;
}

int WebFileSystem::TakeAttributes(int handle, std::string_view name) {
  if (open_.count(handle) == 0) return EBADF;
  return files_.find(name) != files_.end() ? 0 : ENOENT;  // every file here is alike
}

int WebFileSystem::OpenExisting(std::string_view name, int& handle) {
  handle = -1;
  if (const int err = FileNameError(name); err != 0) return err;
  if (files_.find(name) == files_.end()) return ENOENT;
  handle = next_handle_++;
  open_.emplace(handle, Open{std::string(name), true});
  return 0;
}

int WebFileSystem::Truncate(int handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  const auto file = files_.find(it->second.name);
  if (file == files_.end()) return EBADF;
  file->second.clear();
  return 0;
}

int WebFileSystem::Write(int handle, const void* data, size_t n, size_t& written) {
  written = 0;
  const auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  const auto file = files_.find(it->second.name);
  if (file == files_.end()) return EBADF;  // removed while open
  const auto* p = static_cast<const uint8_t*>(data);
  file->second.insert(file->second.end(), p, p + n);
  written = n;
  return 0;
}

int WebFileSystem::Sync(int handle) {
  return open_.count(handle) != 0 ? 0 : EBADF;
}

int WebFileSystem::Close(int handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return EBADF;
  const Open closed = std::move(it->second);
  open_.erase(it);
  if (closed.in_place && files_.find(closed.name) != files_.end()) Place(closed.name);
  return 0;
}

int WebFileSystem::Rename(std::string_view from, std::string_view to) {
  if (const int err = FileNameError(from); err != 0) return err;
  if (const int err = FileNameError(to); err != 0) return err;
  auto it = files_.find(from);
  if (it == files_.end()) return ENOENT;
  std::vector<uint8_t> bytes = std::move(it->second);
  files_.erase(it);
  for (auto& [handle, open] : open_) {
    if (open.name == from) open.name = std::string(to);
  }
  files_[std::string(to)] = std::move(bytes);
  Place(std::string(to));
  return 0;
}

void WebFileSystem::Place(const std::string& name) {
  const std::vector<uint8_t>& bytes = files_[name];
  ++files_placed_;
  // The program names its file in UTF-8 already (as a listing shows what was typed).
  appform_js_file_ready(name.c_str(), bytes.data(), bytes.size());
}

int WebFileSystem::Remove(std::string_view name) {
  if (const int err = FileNameError(name); err != 0) return err;
  return files_.erase(std::string(name)) != 0 ? 0 : ENOENT;
}

}  // namespace appform
