/*
 * Supplies the police device's caption and usage text to the shared state-folder dialog, and
 * returns once that closes.
 */
#include "SimPoliceFormUnit.h"

#include "SimStateFormUnit.h"

namespace policesim {

void ShowSimPoliceForm(const std::filesystem::path& stateFolder) {
  examples::ShowSimStateForm(
      "公安设备模拟器", stateFolder,
      "在其中的 guest.ini（UTF-8，[Guest] 节）写入当前客人；删除该文件即表示没有客人。"
      "每次设备调用记录在 calls.jsonl 中。");
}

}  // namespace policesim
