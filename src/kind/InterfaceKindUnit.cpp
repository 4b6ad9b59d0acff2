/*
 * Keeps the fixed data of the interface kinds in one constant table, which KindInfo searches by
 * number and from which each module takes its row when it is made.
 */
#include "InterfaceKindUnit.h"

#include <stdexcept>

namespace kind {

namespace {

// The port column holds a pointer to member, not a port number, so TInterfaceModule::PortNo reads
// the current value from the settings it is given.
constexpr TKindInfo Table[] = {
    {DoorlockKind, "TarnelQuovex门锁接口", "门锁接口", "门锁接口监听服务器已经启动...",
     &config::TSysOption::DoorlockPortNo, true, "关于 TarnelQuovex门锁接口", "TarnelQuovex门锁接口", "doorlock"},
    {PoliceKind, "TarnelQuovex公安接口", "公安接口", "公安接口监听服务器已经启动...",
     &config::TSysOption::PolicePortNo, false, "关于 TarnelQuovex公安接口", "TarnelQuovex公安接口", "police"},
    {MemberKind, "TarnelQuovex会员卡接口", "会员卡接口", "会员卡接口监听服务器已经启动...",
     &config::TSysOption::MemberPortNo, false, "关于 TarnelQuovex会员卡接口", "TarnelQuovex会员卡接口", "member"},
    {HandKind, "TarnelQuovex手牌接口", "手牌接口", "手牌接口监听服务器已经启动...",
     &config::TSysOption::HandPortNo, false, "关于 TarnelQuovex手牌接口", "TarnelQuovex手牌接口", "hand"},
};

}  // namespace

std::span<const TKindInfo> KindTable() { return Table; }

const TKindInfo& KindInfo(int interfaceKind) {
  // Compares numbers rather than indexing, so 4 finds the fourth row, while 0 or 5 matches none
  // and throws.
  for (const TKindInfo& info : Table)
    if (info.InterfaceKind == interfaceKind) return info;
  throw std::out_of_range("未知的接口类型 " + std::to_string(interfaceKind));
}

// The kept pointer stays valid because Table has static storage. An unknown kind throws here, so
// no module exists without a row.
TInterfaceModule::TInterfaceModule(int interfaceKind) : Info_(&KindInfo(interfaceKind)) {}

}  // namespace kind
