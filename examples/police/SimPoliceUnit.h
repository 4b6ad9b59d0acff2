#pragma once
// TSimPolice: a stand-in police device whose state is a folder of files, so that a person or a
// test can put a guest on it by writing one file:
//   guest.ini    the current guest: UTF-8, section [Guest], keys RoomNo, EnterTime, IdCardType,
//                IdCardNo, Name, Nationality, GenderID, Salutation, CountryCode, ProvinceCode,
//                Address, Birthday (names in any case; a missing key is an empty field). Read at
//                every GetGuest; no file means no guest.
//   calls.jsonl  one JSON object appended per device call: {"op":"GetGuest"}, {"op":"ShowOptions"}.
// GetGuest is called with PoliceOperationLock held; ShowOptions on the main thread. The calls
// file has a lock of its own, so lines never interleave.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "BasePoliceUnit.h"

namespace policesim {

// The state folder: $POLICE_SIM_DIR when set, else PoliceSim beside the program.
std::filesystem::path SimFolder(const std::filesystem::path& programFolder);

// Shows the stand-in's settings; main thread only.
using TOptionsDialog = std::function<void(const std::filesystem::path& stateFolder)>;

class TSimPolice final : public police::TBasePolice {
 public:
  explicit TSimPolice(std::filesystem::path stateFolder, TOptionsDialog optionsDialog = {});

  void ShowOptions() override;
  const police::TGuest* GetGuest() override;

  const std::filesystem::path& StateFolder() const { return StateFolder_; }

 private:
  void RecordCall(std::string_view op);

  std::filesystem::path StateFolder_;
  TOptionsDialog OptionsDialog_;
  std::mutex CallsLock_;   // guards appends to calls.jsonl
  police::TGuest Guest_;   // the record last handed out; guarded by the caller's lock
};

}  // namespace policesim
