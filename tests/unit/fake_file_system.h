// A directory in memory behind the file-system interface, for the file writers' tests: what
// stands at each name (a file may have several names, may be closed to the user, or carry what
// a new file cannot be given), failures injected at the n-th write or at one operation, a hook
// before every write (a hang-up), and every state a watched name went through. Safe for several
// writers at once; with `interleave` each operation gives the others a turn.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pc/file_system.h"

namespace appform {

class FakeFileSystem final : public FileSystem {
 public:
  enum class Kind { kFile, kLink, kFifo, kDirectory };
  struct Node {
    Kind kind = Kind::kFile;
    std::string data;
    int write_error = 0;         // why the user may not write it (0: the user may)
    bool extras = false;         // an access list or other attributes
    bool foreign_owner = false;  // an owner or group the user cannot give a new file
    std::string attributes;      // stands for owner, group and mode: what TakeAttributes copies
  };

  // Puts something at `name` (outside any operation).
  std::shared_ptr<Node> Plant(const std::string& name, Kind kind, std::string data = {}) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->data = std::move(data);
    names_[name] = node;
    return node;
  }
  std::shared_ptr<Node> At(const std::string& name) const {
    auto it = names_.find(name);
    return it == names_.end() ? nullptr : it->second;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& [name, node] : names_) out.push_back(name);
    return out;
  }
  // Gives the file at `name` a second name (a hard link).
  void Link(const std::string& name, const std::string& second) { names_[second] = At(name); }
  // Names CreateNew was asked for, and how many handles are still open.
  const std::vector<std::string>& created() const { return created_; }
  size_t open_handles() const { return handles_.size(); }
  // Every content `name` showed between operations ("<absent>" when nothing stood there).
  void Watch(const std::string& name) {
    watched_ = name;
    Observe();
  }
  const std::set<std::string>& seen() const { return seen_; }

  // Injections: the n-th write (from 1) fails with write_error (0: never); an operation given
  // an error fails with it; before_write runs ahead of every write with its number.
  int fail_write = 0;
  int write_error = ENOSPC;
  int create_error = 0, sync_error = 0, close_error = 0, rename_error = 0;
  int open_error = 0, truncate_error = 0;
  std::function<void(int)> before_write;
  bool interleave = false;

  int Inspect(std::string_view name, FileFacts& facts) override {
    Op op(*this);
    facts = {};
    auto node = At(std::string(name));
    if (node == nullptr) return 0;
    if (node->kind != Kind::kFile) return EACCES;
    facts.exists = true;
    facts.write_error = node->write_error;
    for (const auto& [n, other] : names_) facts.links += other == node;
    facts.extras = node->extras;
    return 0;
  }
  int CreateNew(std::string_view name, int& handle) override {
    Op op(*this);
    const std::string n(name);
    created_.push_back(n);
    if (create_error != 0) return create_error;
    if (At(n) != nullptr) return EEXIST;
    auto node = Plant(n, Kind::kFile);
    handle = next_handle_++;
    handles_[handle] = node;
    return 0;
  }
  int TakeAttributes(int handle, std::string_view name) override {
    Op op(*this);
    auto it = handles_.find(handle);
    auto node = At(std::string(name));
    if (it == handles_.end()) return EBADF;
    if (node == nullptr) return ENOENT;
    if (node->foreign_owner) return EPERM;
    it->second->attributes = node->attributes;
    return 0;
  }
  int OpenExisting(std::string_view name, int& handle) override {
    Op op(*this);
    auto node = At(std::string(name));
    if (open_error != 0) return open_error;
    if (node == nullptr) return ENOENT;
    if (node->kind != Kind::kFile || node->write_error != 0) return EACCES;
    handle = next_handle_++;
    handles_[handle] = node;
    return 0;
  }
  int Truncate(int handle) override {
    Op op(*this);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return EBADF;
    if (truncate_error != 0) return truncate_error;
    it->second->data.clear();
    return 0;
  }
  int Write(int handle, const void* data, size_t n, size_t& written) override {
    int k;
    {
      Op op(*this);
      k = ++writes_;
    }
    if (before_write) before_write(k);
    Op op(*this);
    written = 0;
    if (k == fail_write) return write_error;
    auto it = handles_.find(handle);
    if (it == handles_.end()) return EBADF;
    it->second->data.append(static_cast<const char*>(data), n);
    written = n;
    return 0;
  }
  int Sync(int handle) override {
    Op op(*this);
    return handles_.count(handle) == 0 ? EBADF : sync_error;
  }
  int Close(int handle) override {
    Op op(*this);
    if (handles_.erase(handle) == 0) return EBADF;
    return close_error;
  }
  int Rename(std::string_view from, std::string_view to) override {
    Op op(*this);
    if (rename_error != 0) return rename_error;
    auto node = At(std::string(from));
    if (node == nullptr) return ENOENT;
    auto target = At(std::string(to));
    if (target != nullptr && target->kind == Kind::kDirectory) return EISDIR;
    names_.erase(std::string(from));
    names_[std::string(to)] = node;
    return 0;
  }
  int Remove(std::string_view name) override {
    Op op(*this);
    return names_.erase(std::string(name)) == 0 ? ENOENT : 0;
  }

 private:
  // One operation: under the lock, the watched name looked at afterwards, a turn for others.
  struct Op {
    explicit Op(FakeFileSystem& f) : fs(f), lock(f.mutex_) {}
    ~Op() {
      fs.Observe();
      lock.unlock();
      if (fs.interleave) std::this_thread::yield();
    }
    FakeFileSystem& fs;
    std::unique_lock<std::mutex> lock;
  };
  void Observe() {
    if (watched_.empty()) return;
    auto node = At(watched_);
    seen_.insert(node == nullptr ? "<absent>" : node->data);
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Node>> names_;
  std::map<int, std::shared_ptr<Node>> handles_;
  std::vector<std::string> created_;
  int next_handle_ = 3;
  int writes_ = 0;
  std::string watched_;
  std::set<std::string> seen_;
};

}  // namespace appform
