#pragma once
// TSimHand: a stand-in hand-card device whose state is a folder of files, so that a person or a
// test can lay a tag on it, fail its next operation or read what was asked of it:
//   tag          present while a tag lies on the device; its content (UTF-8, no line end) is the
//                tag's hand number, empty for a blank tag.
//   next         the hand number the next issue gives (decimal); "1" when missing.
//   fail         when present, the next card operation fails and the file is removed; its content,
//                if any, is the hand number that failed operation gives back.
//   calls.jsonl  one JSON object appended per device call: {"op":"IssueHand"}, {"op":"Beep"}, ...
// The port starts open; ClosePort closes it and card operations fail until OpenPort. Slots 1 to
// 6 are called with HandOperationLock held; ShowOptions on the main thread. The calls file has a
// lock of its own, so lines never interleave.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "BaseHandUnit.h"

namespace handsim {

// The state folder: $HAND_SIM_DIR when set, else HandSim beside the program.
std::filesystem::path SimFolder(const std::filesystem::path& programFolder);

// Shows the stand-in's settings; main thread only.
using TOptionsDialog = std::function<void(const std::filesystem::path& stateFolder)>;

class TSimHand final : public hand::TBaseHand {
 public:
  explicit TSimHand(std::filesystem::path stateFolder, TOptionsDialog optionsDialog = {});

  void ShowOptions() override;
  void OpenPort() override;
  void Beep() override;
  void ClosePort() override;
  bool IssueHand(std::string& HandNo) override;
  bool ReadHand(std::string& HandNo) override;
  bool EraseHand(std::string& HandNo) override;

  const std::filesystem::path& StateFolder() const { return StateFolder_; }

 private:
  void RecordCall(std::string_view op);
  // The common start of a card operation: records it, then takes a pending failure (true, with
  // HandNo set to the file's content) or refuses on a closed port.
  bool Fails(std::string_view op, std::string& HandNo);
  // The tag's hand number; nullopt when no tag lies on the device.
  std::optional<std::string> Tag() const;

  std::filesystem::path StateFolder_;
  TOptionsDialog OptionsDialog_;
  std::mutex CallsLock_;  // guards appends to calls.jsonl
  std::atomic<bool> PortOpen_{true};
};

}  // namespace handsim
