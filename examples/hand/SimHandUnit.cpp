/*
 * Plays a hand-card device through small files in one state folder. They are read afresh at each
 * operation, so an edit made between calls takes effect at the next one. Issue, read and erase all
 * begin in Fails, which logs the call, takes a requested failure and checks the port; only then is
 * the tag looked at. Whether the port is open is kept in memory, not in the folder.
 */
#include "SimHandUnit.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include "FileUtil.h"

namespace handsim {

namespace {

// Keeps a file that cannot be opened (nullopt) apart from an empty one (empty string); Tag and
// Fails both rest on that difference.
std::optional<std::string> ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A person's editor or `echo` may end the file with a line end; it is not part of the number.
std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The number `next` holds; 1 when the file is missing, nullopt when it holds no decimal number
// below the largest one (the one after it must fit too).
std::optional<std::uint64_t> NextNumber(const std::filesystem::path& path) {
  const auto text = ReadText(path);
  if (!text) return 1;
  const std::string number = WithoutLineEnd(*text);
  std::uint64_t value = 0;
  // from_chars takes no leading space or sign and stops at the first non-digit, so the end check
  // refuses "12a" and the error check refuses a number too large for 64 bits.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
      value == std::numeric_limits<std::uint64_t>::max())
    return std::nullopt;
  return value;
}

}  // namespace

std::filesystem::path SimFolder(const std::filesystem::path& programFolder) {
  // A variable set to nothing counts as unset; an empty path would put the files in the working
  // directory.
  if (const char* dir = std::getenv("HAND_SIM_DIR"); dir && *dir) return dir;
  return programFolder / "HandSim";
}

TSimHand::TSimHand(std::filesystem::path stateFolder, TOptionsDialog optionsDialog)
    : StateFolder_(std::move(stateFolder)), OptionsDialog_(std::move(optionsDialog)) {}

void TSimHand::ShowOptions() {
  RecordCall("ShowOptions");
  if (OptionsDialog_) OptionsDialog_(StateFolder_);
}

void TSimHand::OpenPort() {
  RecordCall("OpenPort");
  PortOpen_ = true;
}

void TSimHand::Beep() { RecordCall("Beep"); }

void TSimHand::ClosePort() {
  RecordCall("ClosePort");
  PortOpen_ = false;
}

bool TSimHand::IssueHand(std::string& HandNo) {
  // A tag must be present but need not be blank: an issue overwrites the number it holds.
  if (Fails("IssueHand", HandNo) || !Tag()) return false;
  const auto next = NextNumber(StateFolder_ / "next");
  if (!next) return false;
  const std::string number = std::to_string(*next);
  // With next holding 7, tag becomes 7 and next becomes 8. The tag goes first, so a failed tag
  // write leaves next where it was and skips no number.
  if (!platform::ReplaceFileAtomically(StateFolder_ / "tag", number) ||
      !platform::ReplaceFileAtomically(StateFolder_ / "next", std::to_string(*next + 1)))
    return false;
  HandNo = number;
  return true;
}

bool TSimHand::ReadHand(std::string& HandNo) {
  if (Fails("ReadHand", HandNo)) return false;
  const auto tag = Tag();
  if (!tag || tag->empty()) return false;
  HandNo = *tag;
  return true;
}

bool TSimHand::EraseHand(std::string& HandNo) {
  if (Fails("EraseHand", HandNo)) return false;
  const auto tag = Tag();
  // Emptying the file instead of removing it leaves a blank tag on the device, ready for another
  // issue.
  if (!tag || tag->empty() || !platform::ReplaceFileAtomically(StateFolder_ / "tag", "")) return false;
  HandNo = *tag;
  return true;
}

bool TSimHand::Fails(std::string_view op, std::string& HandNo) {
  RecordCall(op);
  const std::filesystem::path fail = StateFolder_ / "fail";
  // Taken before the port is looked at, so a closed port still uses the file up. Without the file,
  // HandNo stays untouched.
  if (const auto content = ReadText(fail)) {
    std::error_code ignored;
    std::filesystem::remove(fail, ignored);
    HandNo = WithoutLineEnd(*content);
    return true;
  }
  return !PortOpen_;
}

std::optional<std::string> TSimHand::Tag() const {
  const auto text = ReadText(StateFolder_ / "tag");
  if (!text) return std::nullopt;
  return WithoutLineEnd(*text);
}

void TSimHand::RecordCall(std::string_view op) {
  // Declared before the stream, so the stream is flushed and closed before the lock is released.
  // The name is written unescaped and must hold no quote or backslash.
  std::scoped_lock lock(CallsLock_);
  std::ofstream calls(StateFolder_ / "calls.jsonl", std::ios::binary | std::ios::app);
  calls << "{\"op\":\"" << op << "\"}\n";
}

}  // namespace handsim
