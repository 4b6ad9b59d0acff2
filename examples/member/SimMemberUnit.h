#pragma once
// TSimMember: a stand-in member-card device whose state is a folder of files, so that a person or
// a test can lay a card on it, make it fail, and see what it was asked to do:
//   card.ini     present while a card lies on the device: UTF-8, section [Card], keys CardNo,
//                Password, ExpireDate, GuestName, Score, Data1, Data2, Data3, Channel. An empty
//                file is a blank card. A write sets CardNo, Data1 to Data3 and Channel and keeps
//                the rest; a read needs a non-empty CardNo and gives back the first five keys.
//                A write whose card number or data hold a line break or NUL fails and leaves
//                the card as it was (a line break would plant a key, such as Score, of its own).
//   printed.txt  every print appended: the card number on a line of its own, then the text and
//                a line end.
//   fail         when present, the next card operation (write, read, print) fails and the file
//                is removed.
//   calls.jsonl  one JSON object appended per device call with its arguments, e.g.
//                {"op":"ReadMemberCard","ReadFlag":true,"Channel":11}.
// The port starts open; ClosePort closes it, and card operations fail until OpenPort. Card and
// port operations are called with MemberOperationLock held; ShowOptions on the main thread. The
// calls file has a lock of its own, so lines never interleave.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "BaseMemberUnit.h"

namespace membersim {

// The state folder: $MEMBER_SIM_DIR when set, else MemberSim beside the program.
std::filesystem::path SimFolder(const std::filesystem::path& programFolder);

// Shows the stand-in's settings; main thread only.
using TOptionsDialog = std::function<void(const std::filesystem::path& stateFolder)>;

class TSimMember final : public member::TBaseMember {
 public:
  explicit TSimMember(std::filesystem::path stateFolder, TOptionsDialog optionsDialog = {});

  void ShowOptions() override;
  void OpenPort() override;
  void ClosePort() override;
  void Beep() override;
  bool WriteMemberCard(const std::string& CardNo, const std::string& Data1,
                       const std::string& Data2, const std::string& Data3,
                       std::int32_t Channel) override;
  bool ReadMemberCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                      std::string& ExpireDate, std::string& GuestName, std::string& Score,
                      std::int32_t Channel) override;
  bool PrintMemberCard(const std::string& CardNo, const std::string& PrintText) override;

  const std::filesystem::path& StateFolder() const { return StateFolder_; }

 private:
  // Whether a card operation may go ahead: the port is open and no failure was asked for (a
  // `fail` file is used up either way).
  bool CardOperationAllowed();
  void RecordCall(const std::string& json);

  std::filesystem::path StateFolder_;
  TOptionsDialog OptionsDialog_;
  std::atomic<bool> PortOpen_{true};
  std::mutex CallsLock_;  // guards appends to calls.jsonl
};

}  // namespace membersim
