/*
 * Plays a member-card device on files in one state folder, keeping no card data in memory between
 * calls. Every device call first appends a JSON line, built by Call from Field pairs, so refused
 * calls are logged too. Write, read and print then pass CardOperationAllowed before they touch the
 * card or the printout. Failures come back as false, and a failed read leaves the caller's strings
 * alone.
 */
#include "SimMemberUnit.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>

#include "IniFile.h"

namespace membersim {

namespace {

constexpr const char* Section = "Card";

// `text` as a JSON string, quotes included; UTF-8 passes through as it is.
std::string Json(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// These overloads give bare JSON tokens. Text must come in as a string_view: a plain const char*
// would convert to bool first and be written as true.
std::string Json(bool value) { return value ? "true" : "false"; }
std::string Json(std::int32_t value) { return std::to_string(value); }

// {"op":<op>,<name>:<value>,...}
template <typename... Fields>
std::string Call(std::string_view op, const Fields&... fields) {
  // The fold below runs left to right, so fields keep their argument order. Each brings its own
  // leading comma: Field("Channel", 11) adds ,"Channel":11, and no fields at all gives just the
  // op.
  std::string line = "{\"op\":" + Json(op);
  ((line += "," + Json(std::string_view(fields.first)) + ":" + Json(fields.second)), ...);
  return line + "}";
}

// The type of the value picks the Json overload. A string_view value only refers to the caller's
// text, which must live until Call has returned.
template <typename T>
std::pair<const char*, T> Field(const char* name, T value) {
  return {name, value};
}

}  // namespace

std::filesystem::path SimFolder(const std::filesystem::path& programFolder) {
  if (const char* dir = std::getenv("MEMBER_SIM_DIR"); dir && *dir) return dir;
  return programFolder / "MemberSim";
}

TSimMember::TSimMember(std::filesystem::path stateFolder, TOptionsDialog optionsDialog)
    : StateFolder_(std::move(stateFolder)), OptionsDialog_(std::move(optionsDialog)) {}

void TSimMember::ShowOptions() {
  RecordCall(Call("ShowOptions"));
  if (OptionsDialog_) OptionsDialog_(StateFolder_);
}

void TSimMember::OpenPort() {
  RecordCall(Call("OpenPort"));
  PortOpen_ = true;
}

void TSimMember::ClosePort() {
  RecordCall(Call("ClosePort"));
  PortOpen_ = false;
}

void TSimMember::Beep() { RecordCall(Call("Beep")); }

bool TSimMember::CardOperationAllowed() {
  std::error_code ec;
  // remove gives true only when it deleted something, so one call both tests for the request and
  // uses it up. It stands apart from the port test because && would skip it on a closed port.
  const bool failAsked = std::filesystem::remove(StateFolder_ / "fail", ec);
  return PortOpen_ && !failAsked;
}

bool TSimMember::WriteMemberCard(const std::string& CardNo, const std::string& Data1,
                                 const std::string& Data2, const std::string& Data3,
                                 std::int32_t Channel) {
  RecordCall(Call("WriteMemberCard", Field("CardNo", std::string_view(CardNo)),
                  Field("Data1", std::string_view(Data1)), Field("Data2", std::string_view(Data2)),
                  Field("Data3", std::string_view(Data3)), Field("Channel", Channel)));
  const std::filesystem::path card = StateFolder_ / "card.ini";
  // The permission check comes first, so a requested failure is used up even when no card is
  // there. A write needs an existing card file and does not lay a new card.
  if (!CardOperationAllowed() || !std::filesystem::is_regular_file(card)) return false;
  // Refused before the first key is written, so a refused write leaves the card as it was.
  for (const std::string* value : {&CardNo, &Data1, &Data2, &Data3})
    if (!platform::TIniFile::FitsOnOneLine(*value)) return false;
  platform::TIniFile ini(card, platform::TIniEncoding::Utf8);
  try {
    ini.WriteString(Section, "CardNo", CardNo);
    ini.WriteString(Section, "Data1", Data1);
    ini.WriteString(Section, "Data2", Data2);
    ini.WriteString(Section, "Data3", Data3);
    ini.WriteInteger(Section, "Channel", Channel);
  } catch (const platform::EIniFileError&) {
    return false;
  }
  return true;
}

bool TSimMember::ReadMemberCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                                std::string& ExpireDate, std::string& GuestName,
                                std::string& Score, std::int32_t Channel) {
  // ReadFlag and Channel only reach the log; the same card is read whatever they hold.
  RecordCall(Call("ReadMemberCard", Field("ReadFlag", ReadFlag), Field("Channel", Channel)));
  if (!CardOperationAllowed()) return false;
  const platform::TIniFile ini(StateFolder_ / "card.ini", platform::TIniEncoding::Utf8);
  // Read into a local first, so that an empty number returns before any output string is changed.
  const std::string cardNo = ini.ReadString(Section, "CardNo", "");
  if (cardNo.empty()) return false;
  CardNo = cardNo;
  Password = ini.ReadString(Section, "Password", "");
  ExpireDate = ini.ReadString(Section, "ExpireDate", "");
  GuestName = ini.ReadString(Section, "GuestName", "");
  Score = ini.ReadString(Section, "Score", "");
  return true;
}

bool TSimMember::PrintMemberCard(const std::string& CardNo, const std::string& PrintText) {
  RecordCall(Call("PrintMemberCard", Field("CardNo", std::string_view(CardNo)),
                  Field("PrintText", std::string_view(PrintText))));
  if (!CardOperationAllowed()) return false;
  std::ofstream printed(StateFolder_ / "printed.txt", std::ios::binary | std::ios::app);
  printed << CardNo << "\n" << PrintText << "\n";
  // The stream buffers its text, so a failed disk write may show only here; without the flush the
  // result could be true for text that never reached the file. A failed open also ends in false.
  printed.flush();
  return static_cast<bool>(printed);
}

void TSimMember::RecordCall(const std::string& json) {
  // Taken before the file is opened and held until the stream has closed, so each line is on its
  // way to the file before another call appends.
  std::scoped_lock lock(CallsLock_);
  std::ofstream calls(StateFolder_ / "calls.jsonl", std::ios::binary | std::ios::app);
  calls << json << "\n";
}

}  // namespace membersim
