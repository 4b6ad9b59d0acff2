#pragma once
// A file's bytes read whole, for the readers of executable formats (PeImage, ElfImage): every
// read is bounds-checked, and one outside the bytes is nullopt, so a truncated or hostile file
// reads as "not there", never past the end. Fields are little-endian, as is every machine this
// runs on.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace platform {

class TFileBytes {
 public:
  explicit TFileBytes(std::string bytes) : Bytes_(std::move(bytes)) {}
  template <class T>
  std::optional<T> At(std::uint64_t offset) const {
    if (offset > Bytes_.size() || Bytes_.size() - offset < sizeof(T)) return std::nullopt;
    T value{};
    std::memcpy(&value, Bytes_.data() + offset, sizeof(T));
    return value;
  }
  // The NUL-terminated name at `offset`; nullopt when the file ends first.
  std::optional<std::string> Name(std::uint64_t offset) const {
    if (offset >= Bytes_.size()) return std::nullopt;
    const auto end = Bytes_.find('\0', offset);
    if (end == std::string::npos) return std::nullopt;
    return Bytes_.substr(offset, end - offset);
  }
  std::size_t Size() const { return Bytes_.size(); }

 private:
  std::string Bytes_;
};

}  // namespace platform
