/*
 * Supplies the hand-card device's caption and usage text to the shared state-folder dialog, and
 * returns once that closes.
 */
#include "SimHandFormUnit.h"

#include "SimStateFormUnit.h"

namespace handsim {

void ShowSimHandForm(const std::filesystem::path& stateFolder) {
  examples::ShowSimStateForm(
      "手牌设备模拟器", stateFolder,
      "文件 tag 表示设备上有一张手牌，其内容为手牌号（空表示空白手牌）；删除它即表示设备上没有手牌。"
      "next 为下一张发出的手牌号；创建 fail 文件可使下一次手牌操作失败。每次设备调用记录在 "
      "calls.jsonl 中。");
}

}  // namespace handsim
