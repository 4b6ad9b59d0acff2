/*
 * Supplies the member-card device's caption and usage text to the shared state-folder dialog, and
 * returns once that closes.
 */
#include "SimMemberFormUnit.h"

#include "SimStateFormUnit.h"

namespace membersim {

void ShowSimMemberForm(const std::filesystem::path& stateFolder) {
  examples::ShowSimStateForm(
      "会员卡设备模拟器", stateFolder,
      "其中的 card.ini（UTF-8，[Card] 节）就是设备上的卡，删除该文件即表示设备上没有卡；"
      "打印的内容追加到 printed.txt；放一个名为 fail 的文件，下一次卡操作就会失败。"
      "每次设备调用记录在 calls.jsonl 中。");
}

}  // namespace membersim
