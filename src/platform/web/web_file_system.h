// The disk in the browser: one directory held in memory for the run. A file put in place under
// its final name (renamed there, or written over the one there and closed) is handed to the
// page, which offers it as a download.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pc/file_system.h"

namespace appform {

class WebFileSystem final : public FileSystem {
 public:
  int Inspect(std::string_view name, FileFacts& facts) override;
  int CreateNew(std::string_view name, int& handle) override;
  int TakeAttributes(int handle, std::string_view name) override;
  int OpenExisting(std::string_view name, int& handle) override;
  int Truncate(int handle) override;
  int Write(int handle, const void* data, size_t n, size_t& written) override;
  int Sync(int handle) override;
  int Close(int handle) override;
  int Rename(std::string_view from, std::string_view to) override;
  int Remove(std::string_view name) override;

  // Files put in place so far.
  int files_placed() const { return files_placed_; }

 private:
  // Hands the file at `name` to the page.
  void Place(const std::string& name);

  std::map<std::string, std::vector<uint8_t>, std::less<>> files_;
  struct Open {
    std::string name;
    bool in_place = false;  // an existing file written over: it is in place once closed
  };
  std::map<int, Open> open_;
  int next_handle_ = 3;
  int files_placed_ = 0;
};

}  // namespace appform
