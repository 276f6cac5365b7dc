// What every harness shares: a reader that turns the fuzzer's bytes into
// integer and text arguments, texts held in heap blocks of exactly their
// size (so AddressSanitizer sees a read one byte past them), and a check
// that stops the run with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace toblix::fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::toblix::fuzz::Fail(#condition, __FILE__, __LINE__))

// A text in a heap block of its own: the characters, then the terminator
// only when asked for. A view reads nothing past its characters; a C text
// nothing past its terminator.
class HeapText {
 public:
  HeapText(std::string_view text, bool terminated)
      : size_(text.size()), chars_(new char[text.size() + (terminated ? 1 : 0)]) {
    if (!text.empty()) std::memcpy(chars_.get(), text.data(), text.size());
    if (terminated) chars_[text.size()] = '\0';
  }
  [[nodiscard]] std::string_view View() const { return {chars_.get(), size_}; }
  [[nodiscard]] const char* CText() const { return chars_.get(); }
  [[nodiscard]] char* Data() { return chars_.get(); }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> chars_;
};

// A host's output buffer of exactly the room a function may fill.
class HeapBuffer {
 public:
  explicit HeapBuffer(std::size_t size) : size_(size), bytes_(new char[size]) {
    std::memset(bytes_.get(), '?', size);
  }
  [[nodiscard]] char* Data() { return bytes_.get(); }
  [[nodiscard]] std::size_t Size() const { return size_; }
  // The text up to the terminator, which must lie inside the buffer.
  [[nodiscard]] std::string_view Text() const {
    const void* end = std::memchr(bytes_.get(), '\0', size_);
    FUZZ_CHECK(end != nullptr);
    return {bytes_.get(), static_cast<std::size_t>(static_cast<const char*>(end) - bytes_.get())};
  }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
};

// Reads the input front to back; past its end every value is 0 and every
// text empty.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

  // One byte: 0-127 stand for themselves, 128-131 for the extremes a host
  // may pass, anything else is followed by the four bytes of the value.
  std::int32_t Int32() {
    const std::uint8_t tag = Byte();
    if (tag < 0x80) return tag;
    switch (tag) {
      case 0x80: return INT32_MIN;
      case 0x81: return INT32_MAX;
      case 0x82: return -1;
      case 0x83: return 256;
      default: break;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return static_cast<std::int32_t>(value);
  }

  // The bytes up to the next 0x00 (a C text cannot hold one) or the end.
  std::string_view Text() {
    const std::size_t start = at_;
    while (at_ < size_ && data_[at_] != 0) ++at_;
    const std::string_view text(reinterpret_cast<const char*>(data_) + start, at_ - start);
    if (at_ < size_) ++at_;
    return text;
  }

  // Everything not read yet.
  std::string_view Rest() {
    const std::string_view rest(reinterpret_cast<const char*>(data_) + at_, size_ - at_);
    at_ = size_;
    return rest;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Maps port to nothing, so that an export that opens it fails with 2 before
// any device is touched.
inline void UnmapPort(int port) {
  char name[32];
  std::snprintf(name, sizeof name, "TOBLIX_COM%d", port);
  ::setenv(name, "", 1);
}

}  // namespace toblix::fuzz
