#pragma once
// TEncoderLibrary: an encoder maker's library, opened at run time, with the functions its
// vendor's table of calls names found in it. A vendor adds one table: a row per function, in the
// order of the function numbers calls carry (the first row is function 1), with the name the
// library exports and how a call message becomes a call of it. The helper loop and the
// in-process link make calls through this class and know no vendor.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "DynamicLibrary.h"
#include "EncoderFrames.h"

namespace doorlock {

struct TEncoderCallRow {
  const char* Name;  // as the library exports it
  // Calls `function` (the exported function's address) with what `call` carries.
  TEncoderAnswer (*Perform)(void* function, const TEncoderCall& call);
};

class TEncoderLibrary {
 public:
  // Opens `path` and finds every function of `calls`. WhyUnusable names the library (as
  // "门锁接口库 <path>") and what is missing when it cannot be used.
  TEncoderLibrary(const std::filesystem::path& path, std::span<const TEncoderCallRow> calls);

  const std::string& WhyUnusable() const { return WhyUnusable_; }
  // Whether `function` is a row of the table.
  bool Knows(std::uint8_t function) const { return function >= 1 && function <= Calls_.size(); }
  // Makes one call of a usable library, a function it knows. Not thread-safe: one caller at a
  // time, as encoder libraries ask.
  TEncoderAnswer Perform(const TEncoderCall& call);

 private:
  platform::TDynamicLibrary Dll_;
  std::span<const TEncoderCallRow> Calls_;
  std::vector<void*> Functions_;
  std::string WhyUnusable_;
};

}  // namespace doorlock
