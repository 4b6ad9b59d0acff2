/*
 * Serves the current guest from guest.ini, parsed anew at each GetGuest. ParseGuest looks each key
 * up in the GuestKeys table and stores the value through a member pointer, so another text field
 * needs only another row there. The caller gets a pointer to one record inside the device, which
 * the next successful read overwrites.
 */
#include "SimPoliceUnit.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <cctype>
#include <string>
#include <utility>

namespace policesim {

namespace {

std::string_view Trim(std::string_view text) {
  // The carriage return counts as blank because the file is opened in binary mode, where getline
  // leaves it at the end of a CRLF line.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  // Given both end iterators, equal also compares lengths, so "Name" does not match "NameX". The
  // casts are needed because tolower is undefined for negative char values, which UTF-8 bytes can
  // give.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The fields of guest.ini, each with the key that names it.
const std::pair<const char*, std::string police::TGuest::*> GuestKeys[] = {
    {"RoomNo", &police::TGuest::RoomNo},
    {"EnterTime", &police::TGuest::EnterTime},
    {"IdCardType", &police::TGuest::IdCardType},
    {"IdCardNo", &police::TGuest::IdCardNo},
    {"Name", &police::TGuest::Name},
    {"Nationality", &police::TGuest::Nationality},
    {"GenderID", &police::TGuest::GenderID},
    {"Salutation", &police::TGuest::Salutation},
    {"CountryCode", &police::TGuest::CountryCode},
    {"ProvinceCode", &police::TGuest::ProvinceCode},
    {"Address", &police::TGuest::Address},
    {"Birthday", &police::TGuest::Birthday},
};

// The [Guest] section of a UTF-8 INI text; the first line of a key wins, as in Windows.
police::TGuest ParseGuest(std::istream& in) {
  police::TGuest guest;
  // A flag per key, not a test for an empty field: after "Name=" a later "Name=Li" is still
  // ignored.
  bool seen[std::size(GuestKeys)] = {};
  bool inGuest = false;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    std::string_view text = line;
    // Left in place, the mark would hide a "[Guest]" header on the first line.
    if (first && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // byte-order mark
    first = false;
    text = Trim(text);
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[') {
      const auto end = text.find(']');
      // For "[Guest]" the bracket is at 6, so 5 characters from index 1 are taken. Any other
      // header, or one without a closing bracket, ends the section; a later [Guest] resumes it.
      inGuest = end != std::string_view::npos && SameName(Trim(text.substr(1, end - 1)), "Guest");
      continue;
    }
    // Only the first equals sign splits the line, so "Address=A=1" gives the value "A=1".
    const auto equals = text.find('=');
    if (!inGuest || equals == std::string_view::npos) continue;
    const std::string_view key = Trim(text.substr(0, equals));
    for (size_t i = 0; i < std::size(GuestKeys); ++i) {
      if (seen[i] || !SameName(key, GuestKeys[i].first)) continue;
      seen[i] = true;
      guest.*(GuestKeys[i].second) = std::string(Trim(text.substr(equals + 1)));
    }
  }
  return guest;
}

}  // namespace

std::filesystem::path SimFolder(const std::filesystem::path& programFolder) {
  // An empty variable is treated like a missing one.
  if (const char* dir = std::getenv("POLICE_SIM_DIR"); dir && *dir) return dir;
  return programFolder / "PoliceSim";
}

TSimPolice::TSimPolice(std::filesystem::path stateFolder, TOptionsDialog optionsDialog)
    : StateFolder_(std::move(stateFolder)), OptionsDialog_(std::move(optionsDialog)) {}

void TSimPolice::ShowOptions() {
  RecordCall("ShowOptions");
  if (OptionsDialog_) OptionsDialog_(StateFolder_);
}

const police::TGuest* TSimPolice::GetGuest() {
  RecordCall("GetGuest");
  std::ifstream file(StateFolder_ / "guest.ini", std::ios::binary);
  if (!file) return nullptr;
  // The whole record is replaced, so a key missing from the file leaves an empty field and not the
  // previous guest's value.
  Guest_ = ParseGuest(file);
  return &Guest_;
}

void TSimPolice::RecordCall(std::string_view op) {
  // The stream is destroyed before the lock, so the line is flushed while the lock is still held.
  std::scoped_lock lock(CallsLock_);
  std::ofstream calls(StateFolder_ / "calls.jsonl", std::ios::binary | std::ios::app);
  calls << "{\"op\":\"" << op << "\"}\n";
}

}  // namespace policesim
