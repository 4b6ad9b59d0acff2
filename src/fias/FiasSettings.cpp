/*
 * Turns the texts of section [Fias] into typed values and gathers a sentence for each one that
 * cannot be used. Load works in a fixed order: defaults, the file's texts, fallbacks from
 * sysOption, the room map, Check, then the port comparison, which needs the Mode and Port that
 * Check has set. Check empties Problems when it starts, so what Load adds for a readable file has
 * to come after that call. Any entry left in Problems at the end turns Mode to Off.
 */
#include "FiasSettings.h"

#include <algorithm>
#include <cctype>

#include "IniFile.h"

namespace fias {

namespace {

constexpr const char* Section = "Fias";
constexpr auto Administrator = config::TWriter::Administrator;

// Only keeps the sentence. Check later moves it to Problems, which turns the link off.
void WorkstationsCut(TFiasSettings& settings) {
  settings.WorkstationsRefused =
      "[Fias] 中 Workstations 的值达到了设置值可读取的长度上限，可能被截断，请缩短";
}

// Unlike WorkstationsRefused, this sentence is not moved to Problems here, so a cut list of peers
// does not by itself set Mode to Off.
void PeersCut(TFiasSettings& settings) {
  settings.AllowedPeersRefused =
      "[Fias] 中 AllowedPeers 的值达到了设置值可读取的长度上限，可能被截断，FIAS 链路将拒绝所有连接";
}

void PeersNoneShared(TFiasSettings& settings) {
  settings.AllowedPeersRefused =
      "[Fias] 中 AllowedPeers 写了不止一次，各行没有共同的地址，FIAS 链路将拒绝所有连接；请只留一行";
}

// The defaults are texts and pass through Check like written values, so "5010" becomes Port 5010
// there. When the link is off, Check returns early and the initializers in the header stand, so a
// default changed here needs its initializer changed too.
const config::TSetting<TFiasSettings> FiasKeys[] = {
    {Section, "Mode", &TFiasSettings::ModeText, "off", Administrator},
    {Section, "Port", &TFiasSettings::PortText, "5010", Administrator},
    {Section, "Host", &TFiasSettings::Host, "", Administrator},
    {Section, "ListenAddress", &TFiasSettings::ListenAddress, "", Administrator},
    {Section, "AllowedPeers", &TFiasSettings::AllowedPeers, "", Administrator, nullptr, PeersCut,
     PeersNoneShared},
    {Section, "Charset", &TFiasSettings::CharsetText, "UTF-8", Administrator},
    {Section, "CheckOutTime", &TFiasSettings::CheckOutTimeText, "12:00", Administrator},
    {Section, "CheckInTime", &TFiasSettings::CheckInTimeText, "00:00", Administrator},
    {Section, "Workstations", &TFiasSettings::WorkstationsText, "", Administrator, nullptr,
     WorkstationsCut},
    {Section, "LinkAliveSeconds", &TFiasSettings::LinkAliveSecondsText, "300", Administrator},
    {Section, "MaxRoomLength", &TFiasSettings::MaxRoomLengthText, "8", Administrator},
    {Section, "Language", &TFiasSettings::LanguageText, "", Administrator},
};

// The casts to unsigned char are needed for UTF-8 text, since std::isspace is undefined for a
// negative char. A text of blanks alone gives an empty string.
std::string Trim(std::string_view text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A whole decimal number from `low` to `high`; nullopt for anything else.
std::optional<int> Number(std::string_view text, int low, int high) {
  const std::string trimmed = Trim(text);
  // Nine digits at most keep std::stoi within a 32-bit int. Leading zeros count, so the ten digits
  // 0000005010 are refused; a sign or an inner blank fails the digit test.
  if (trimmed.empty() || trimmed.size() > 9 ||
      !std::all_of(trimmed.begin(), trimmed.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  const int value = std::stoi(trimmed);
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

TFiasSettings::TFiasSettings() { config::SetDefaults(Keys(), *this); }

std::span<const config::TSetting<TFiasSettings>> TFiasSettings::Keys() { return FiasKeys; }

TFiasSettings TFiasSettings::Load(const std::filesystem::path& iniFile,
                                  const config::TSysOption& sysOption,
                                  const std::vector<std::string>& encoders) {
  TFiasSettings settings;
  if (!sysOption.LoadError.empty()) {
    // Nothing of [Fias] could be read, and the program serves this machine only: no link.
    settings.Mode = TFiasMode::Off;
    settings.Problems.push_back("设置文件无法读取，[Fias] 的设置没有读到");
    // Neither the file nor the room map is read on this path, so the object holds the defaults and
    // this one sentence.
    return settings;
  }
  const platform::TIniFile ini(iniFile);
  config::LoadSettings(ini, Keys(), settings);
  // Only an absent key takes the [SysOption] address. One written with an empty value stays empty
  // and is checked as it is.
  if (!ini.ValueExists(Section, "ListenAddress")) settings.ListenAddress = sysOption.ListenAddress;
  settings.AllowedPeersInFias = ini.ValueExists(Section, "AllowedPeers");
  if (!settings.AllowedPeersInFias) {
    settings.AllowedPeers = sysOption.AllowedPeers;
    // The reason goes along with the list, otherwise a [SysOption] list that was refused would
    // look like a usable one here.
    settings.AllowedPeersRefused = sysOption.AllowedPeersRefused;
  }
  // Kept apart from Problems because Check clears that list, and because they are dropped when the
  // link is simply off.
  std::vector<std::string> mapProblems;
  std::vector<std::string> mapNotices;
  settings.Rooms = TFiasRoomMap::Load(iniFile.parent_path() / RoomMapFileName, mapProblems, mapNotices);
  settings.Check(encoders);
  // Check admits port 0 in server mode; binding to it lets the system choose a free port, so there
  // is no number to compare.
  if (settings.Mode == TFiasMode::Server && settings.Port != 0) {
    // The XML listener comes first: with the link on its port it could not start at all.
    const auto clash = [&](const char* key, std::int32_t port) {
      if (port == settings.Port)
        settings.Problems.push_back("[Fias] 中 Port 的值 " + std::to_string(port) + " 与 [SysOption] 中 " + key +
                                    " 相同，两个服务不能在同一个端口上监听；请为 [Fias] Port 另选一个端口（例如 5010）");
    };
    clash("DoorlockPortNo", sysOption.DoorlockPortNo);
    if (sysOption.MetricsPort > 0) clash("MetricsPort", sysOption.MetricsPort);
  }
  // After a failed Check Mode is already Off, but the map's problems are still added, so one start
  // shows them together with the others.
  if (settings.Mode != TFiasMode::Off || !settings.Problems.empty()) {
    for (auto& problem : mapProblems) settings.Problems.push_back(std::move(problem));
    settings.Notices = std::move(mapNotices);
  }
  // Repeats the last step of Check, because the port clash and the map's problems were added after
  // it.
  if (!settings.Problems.empty()) settings.Mode = TFiasMode::Off;
  return settings;
}

void TFiasSettings::Check(const std::vector<std::string>& encoders) {
  // Makes a second call on the same object start afresh. A value that fails its check leaves the
  // typed member as it was.
  Problems.clear();
  const auto bad = [&](const std::string& key, const std::string& value, const std::string& want) {
    Problems.push_back("[Fias] 中 " + key + " 的值“" + value + "”无效，应为" + want);
  };

  const std::string mode = Lower(Trim(ModeText));
  if (mode == "off" || mode.empty())
    Mode = TFiasMode::Off;
  else if (mode == "server")
    Mode = TFiasMode::Server;
  else if (mode == "client")
    Mode = TFiasMode::Client;
  else
    bad("Mode", ModeText, " off、server 或 client");
  // An unknown Mode has left a problem, so the other values are still checked and reported along
  // with it.
  if (Mode == TFiasMode::Off && Problems.empty()) return;  // the rest is not used

  // The lower limit is 0 for a server only. An unknown Mode, still Off from construction, gets the
  // client's range from 1.
  if (const auto port = Number(PortText, Mode == TFiasMode::Server ? 0 : 1, 65535))
    Port = static_cast<std::uint16_t>(*port);
  else
    bad("Port", PortText, "端口号（服务器模式 0 到 65535，客户端模式 1 到 65535）");

  if (Mode == TFiasMode::Client && Trim(Host).empty())
    Problems.push_back("[Fias] 中 Mode=client 需要 Host（PMS 的地址）");
  if (Mode == TFiasMode::Server) {
    if (const auto address = platform::ParseIpv4(Trim(ListenAddress)))
      ListenIpv4 = *address;
    else
      bad("ListenAddress", ListenAddress, " IPv4 地址，例如 0.0.0.0 或 127.0.0.1");
  }

  if (const auto charset = ParseCharset(Trim(CharsetText)))
    Charset = *charset;
  else
    bad("Charset", CharsetText, " UTF-8、GBK 或 Latin-1");

  // Unwritten: what the character set can carry.
  const std::string language = Trim(LanguageText);
  if (language.empty()) {
    Language = Charset == TFiasCharset::Latin1 ? TLanguage::En : TLanguage::Zh;
  } else if (const auto parsed = ParseLanguage(language)) {
    Language = *parsed;
    if (Language == TLanguage::Zh && Charset == TFiasCharset::Latin1)
      Problems.push_back("[Fias] 中 Language=zh 不能用于 Charset=Latin-1：Latin-1 不能表示中文，"
                         "PMS 只会看到问号，请设为 en 或不设");
  } else {
    bad("Language", LanguageText, " zh 或 en");
  }

  const auto clockTime = [&](const char* key, const std::string& value, int& hourOut, int& minuteOut,
                             const char* example) {
    const std::string text = Trim(value);
    const auto colon = text.find(':');
    const auto hour = colon == std::string::npos ? std::nullopt : Number(text.substr(0, colon), 0, 23);
    const auto minute = colon == std::string::npos ? std::nullopt : Number(text.substr(colon + 1), 0, 59);
    // The size test asks for two characters after the colon: "7:30" passes with 4 - 1 = 3, while
    // "12:5" fails with 4 - 2 = 2. Without a colon, hour and minute are both empty and the
    // subtraction from npos is not reached.
    if (hour && minute && text.size() - colon == 3) {
      hourOut = *hour;
      minuteOut = *minute;
    } else {
      bad(key, value, std::string("时:分，例如 ") + example);
    }
  };
  clockTime("CheckOutTime", CheckOutTimeText, CheckOutHour, CheckOutMinute, "12:00");
  clockTime("CheckInTime", CheckInTimeText, CheckInHour, CheckInMinute, "14:00");

  if (const auto seconds = Number(LinkAliveSecondsText, 1, 86400))
    LinkAliveSeconds = *seconds;
  else
    bad("LinkAliveSeconds", LinkAliveSecondsText, " 1 到 86400 之间的秒数");
  if (const auto length = Number(MaxRoomLengthText, 1, 64))
    MaxRoomLength = *length;
  else
    bad("MaxRoomLength", MaxRoomLengthText, " 1 到 64 之间的字符数");

  // A list cut short could send a desk's cards to the default encoder: it is not used at all.
  if (!WorkstationsRefused.empty()) Problems.push_back(WorkstationsRefused);
  Workstations.clear();
  std::string_view rest = WorkstationsText;
  // Takes one pair in each turn. When no comma is left, substr takes all that remains and rest
  // becomes empty, which ends the loop. In "FD1=1,,FD2=2," the empty piece is skipped and the last
  // comma is accepted.
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string pair = Trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (pair.empty()) continue;
    // The first equals sign divides the pair, so "FD1=A=B" asks for an encoder named "A=B".
    const auto equals = pair.find('=');
    const std::string ws = equals == std::string::npos ? "" : Trim(pair.substr(0, equals));
    const std::string name = equals == std::string::npos ? "" : Trim(pair.substr(equals + 1));
    // Case is ignored in the search, but the map stores the spelling found in `encoders`, so later
    // users get the exact name.
    const auto known = std::find_if(encoders.begin(), encoders.end(), [&](const std::string& e) {
      return Lower(e) == Lower(name);
    });
    if (ws.empty() || name.empty()) {
      bad("Workstations", pair, "“工作站=编码器”，例如 FD1=1");
    } else if (known == encoders.end()) {
      Problems.push_back("[Fias] 中 Workstations 的“" + pair + "”指向不存在的编码器“" + name + "”");
    } else if (!Workstations.emplace(Lower(ws), *known).second) {
      // Keys are in lower case, so "FD1=1,fd1=2" is a duplicate: emplace keeps the first pair and
      // reports that nothing was inserted.
      Problems.push_back("[Fias] 中 Workstations 的工作站“" + ws + "”出现了不止一次");
    }
  }

  if (!Problems.empty()) Mode = TFiasMode::Off;
}

// Builds the key with Trim and Lower exactly as Check does, so " FD1 " finds "fd1". Changing one
// side alone would make lookups miss.
std::optional<std::string> TFiasSettings::WorkstationEncoder(std::string_view ws) const {
  if (const auto it = Workstations.find(Lower(Trim(ws))); it != Workstations.end()) return it->second;
  return std::nullopt;
}

}  // namespace fias
