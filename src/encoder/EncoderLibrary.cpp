/*
 * Resolves each table row to an address once, at construction, then makes calls by row index.
 */
#include "EncoderLibrary.h"

namespace doorlock {

TEncoderLibrary::TEncoderLibrary(const std::filesystem::path& path,
                                 std::span<const TEncoderCallRow> calls)
    : Dll_(path), Calls_(calls) {
  const std::string library = "门锁接口库 " + path.string();
  if (!Dll_.Loaded()) {
    WhyUnusable_ = library + " 无法加载: " + Dll_.Error();
    return;
  }
  for (const TEncoderCallRow& row : Calls_) {
    void* function = Dll_.Symbol(row.Name);
    if (!function && WhyUnusable_.empty()) WhyUnusable_ = library + " 缺少函数 " + row.Name;
    // Null is stored too, keeping Functions_ in step with Calls_, while WhyUnusable_ keeps the
    // first missing name.
    Functions_.push_back(function);
  }
}

TEncoderAnswer TEncoderLibrary::Perform(const TEncoderCall& call) {
  // Function 1 is row 0; 0 would wrap, so callers check Knows first.
  const std::size_t row = call.Function - 1u;
  return Calls_[row].Perform(Functions_[row], call);
}

}  // namespace doorlock
