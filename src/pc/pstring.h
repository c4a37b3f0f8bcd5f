// A fixed-capacity byte string, like the original's length-prefixed strings: it never allocates
// and silently refuses to grow past its capacity.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace appform {

template <int Cap = 255>
class PString {
  static_assert(Cap > 0 && Cap <= 255);

 public:
  constexpr PString() = default;
  constexpr PString(std::string_view s) { assign(s); }  // NOLINT: implicit like a literal

  constexpr int size() const { return len_; }
  constexpr bool empty() const { return len_ == 0; }
  constexpr void clear() { len_ = 0; }
  constexpr std::string_view view() const { return {data_.data(), static_cast<size_t>(len_)}; }
  constexpr operator std::string_view() const { return view(); }  // NOLINT
  constexpr uint8_t operator[](int i) const { return static_cast<uint8_t>(data_[i]); }
  constexpr uint8_t back() const { return static_cast<uint8_t>(data_[len_ - 1]); }

  constexpr void assign(std::string_view s) {
    len_ = static_cast<uint8_t>(std::min<size_t>(s.size(), Cap));
    std::copy_n(s.data(), len_, data_.data());
  }
  // Returns false (and changes nothing) when full.
  constexpr bool push_back(uint8_t c) {
    if (len_ >= Cap) return false;
    data_[len_++] = static_cast<char>(c);
    return true;
  }
  constexpr void append(std::string_view s) {
    for (char c : s) push_back(static_cast<uint8_t>(c));
  }
  constexpr void pop_back() {
    if (len_ > 0) --len_;
  }
  friend constexpr bool operator==(const PString& a, std::string_view b) { return a.view() == b; }

 private:
  uint8_t len_ = 0;
  std::array<char, Cap> data_{};
};

}  // namespace appform
