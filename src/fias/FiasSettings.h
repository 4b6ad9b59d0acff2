#pragma once
// TFiasSettings: section [Fias] of Option.ini, the FIAS link beside the XML listener, one row of
// its key table (Keys, see SettingsTable.h) per key. Every key is read as it is written and
// only then checked (Check), so a value the link cannot use is told at start-up instead of
// quietly becoming a default; with any such problem the link stays off. Only the administrator
// writes these keys. Read once at start-up on the main thread; read-only afterwards.
//
// Mode: off (default), server (the PMS connects to us) or client (we connect to the PMS).
// Port: default 5010; the port listened on (server) or the PMS's (client). Host: the PMS's
// address (client). ListenAddress, AllowedPeers: as in [SysOption] (server); AllowedPeers
// defaults to [SysOption]'s list. Charset: UTF-8 (default), GBK or Latin-1. CheckOutTime: hh:mm
// (default 12:00), for a key request without a departure time. CheckInTime: hh:mm (default
// 00:00), the start of a key made before the arrival day. Workstations: "WS=encoder" pairs
// separated by commas, WS matched without regard to case. LinkAliveSeconds: default 300, as the
// alive check may come no more than once every 5 minutes. MaxRoomLength: the longest RN in
// characters (default 8). Language: zh or en, the language of the texts the link sends (CT);
// by default zh, and en on a Latin-1 link, which cannot carry Chinese (zh there is a problem:
// the PMS would show question marks). The room map (FiasRoomMap.h) is read with them, from the
// same folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "FiasRecord.h"
#include "FiasRoomMap.h"
#include "FiasTexts.h"
#include "PeerFilter.h"
#include "SettingsTable.h"
#include "SysOptionUnit.h"

namespace fias {

enum class TFiasMode { Off, Server, Client };

class TFiasSettings {
 public:
  TFiasSettings();

  static std::span<const config::TSetting<TFiasSettings>> Keys();

  // Reads [Fias] of `iniFile`; AllowedPeers and ListenAddress not written there are
  // `sysOption`'s. Then checks the values against the encoders' names (`encoders`, the default
  // first) and, in server mode, the port against the ports of `sysOption` the program listens on
  // (DoorlockPortNo, MetricsPort): Problems lists each bad value in a sentence, and with any the
  // Mode is Off. The room map's problems join them, and what is to be told of its file goes to
  // Notices, when the link is on or has problems.
  static TFiasSettings Load(const std::filesystem::path& iniFile, const config::TSysOption& sysOption,
                            const std::vector<std::string>& encoders);
  // Fills the checked values from the texts; one sentence per bad value.
  void Check(const std::vector<std::string>& encoders);
  // The encoder's name for a workstation as the PMS sends WS (case and surrounding blanks
  // aside); nullopt when Workstations does not list it.
  std::optional<std::string> WorkstationEncoder(std::string_view ws) const;

  // As written in the file.
  std::string ModeText;
  std::string PortText;
  std::string Host;
  std::string ListenAddress;
  std::string AllowedPeers;
  std::string AllowedPeersRefused;  // why a list too long to read whole serves nobody
  // Whether [Fias] writes AllowedPeers itself (an empty line included), or it is [SysOption]'s.
  bool AllowedPeersInFias = false;
  std::string CharsetText;
  std::string CheckOutTimeText;
  std::string CheckInTimeText;
  std::string WorkstationsText;
  std::string WorkstationsRefused;  // why a list too long to read whole is not used
  std::string LinkAliveSecondsText;
  std::string MaxRoomLengthText;
  std::string LanguageText;

  // Checked.
  TFiasMode Mode = TFiasMode::Off;
  std::uint16_t Port = 5010;
  std::uint32_t ListenIpv4 = 0;
  TFiasCharset Charset = TFiasCharset::Utf8;
  int CheckOutHour = 12;
  int CheckOutMinute = 0;
  int CheckInHour = 0;
  int CheckInMinute = 0;
  // Workstation (trimmed, in lower case) to the encoder's name as the settings spell it.
  std::map<std::string, std::string> Workstations;
  int LinkAliveSeconds = 300;
  int MaxRoomLength = 8;
  TLanguage Language = TLanguage::Zh;
  TFiasRoomMap Rooms;
  std::vector<std::string> Problems;
  // What a person should be told that leaves the link on (TFiasRoomMap::Load's notices).
  std::vector<std::string> Notices;
};

}  // namespace fias
