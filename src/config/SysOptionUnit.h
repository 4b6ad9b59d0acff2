#pragma once
// TSysOption: the server-wide settings kept in sections SysOption and DoorlockOption of
// Option.ini, one row of its key table (Keys, see SettingsTable.h) per key: the row holds the
// key's default, which the constructor sets. Load reads every key once at start-up, a missing or
// malformed value taking its default; Save writes the program's keys from the fields, each key
// by itself, and lets the INI layer's EIniFileError reach the caller (keys written before a
// failure stay written). AllowedPeers, ListenAddress, KeepLogDays and the metrics keys are only the administrator's
// to write, by hand: Save leaves them as they are, so saving a password or the options never
// loosens a list edited meanwhile.
// The administrator password comes from Option.ini, or, while that holds no password, from the
// installation's Install.ini beside it (read only, never written by the program); with neither
// there is no password at all, and Save then writes no Password key. An empty Password line
// holds no password: it is passed over as if it were not there. A file with several Password
// lines holding different values accepts only a password that matches each of them.
// Load also gathers what a person should be told of the two files (Notices): each key written
// more than once, an empty password, a file that anyone may change.
// Load and Save run on the main thread; request threads only read the integer and Boolean
// fields, which do not change after start-up. Password is read and written on the main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SettingsTable.h"

namespace config {

class TSysOption {
 public:
  explicit TSysOption(std::filesystem::path fileName);

  // The installation's settings file in the same folder as `fileName`.
  static constexpr const char* InstallFileName = "Install.ini";
  // The installer's note of the initial password in the same folder (readable by root only),
  // of no use once the password has been changed.
  static constexpr const char* InitialPasswordFileName = "initial-password";

  void Load();
  void Save() const;
  // Whether `typed` is the administrator password: it matches Password and every one of
  // OtherPasswords. False without a password.
  bool PasswordAccepts(std::string_view typed) const;
  // Stores a new password (its stored form) with Save, then removes the installer's note of the
  // initial password; a note that cannot be removed is left as it is.
  void SavePassword(std::string stored);

  static std::span<const TSetting<TSysOption>> Keys();

  std::int32_t DoorlockPortNo;
  // The peers every interface kind serves: IPv4 addresses and CIDR ranges separated by commas;
  // empty serves every peer. And the local address the listener binds.
  std::string AllowedPeers;
  // Set by Load when AllowedPeers cannot be taken as written: why, in a sentence for a person.
  // The listener then serves nobody: a value reaching the read's length limit may be cut, and
  // its last entry cut short can be a far wider range ("10.8.0.0/16" read as "10.8.0.0/1").
  std::string AllowedPeersRefused;
  std::string ListenAddress;
  std::int32_t HandPortNo;
  bool UseNativeDoorlockDb;
  bool SaveDoorlockRecord;
  std::int32_t PolicePortNo;
  std::int32_t MemberPortNo;
  // Kept for the settings file only: read and saved as written, used by nothing (no scanner
  // listener is built).
  std::int32_t ScanPortNo;
  // A connection that sends no request for this many seconds (after it was made, or after its
  // last answer when it is kept open) is closed; 0 never closes one. A value below 0 is read as
  // the default.
  std::int32_t IdleSeconds;
  std::filesystem::path FileName;
  // The stored value (hashed or plain, see AdminPassword.h) of the last Password line that holds
  // one; empty when no password is set.
  std::optional<std::string> Password;
  // The values of the file's other Password lines where they differ from it, which a typed
  // password must match as well. Save leaves the Password lines alone while there are any;
  // SavePassword writes its password on every line.
  std::vector<std::string> OtherPasswords;
  std::int32_t DelayMinutes;
  std::int32_t DelayMinutes2;
  bool WriteLog;
  // Days of daily log files kept beside the program; 0 keeps every one (see LogRetention.h).
  // Read by Load only: Save leaves the key as the administrator wrote it.
  std::int32_t KeepLogDays;
  // Kept for the settings file only: read and saved as written, used by nothing (no card is
  // read on its own, and the program never connects to a PMS by these; the FIAS link has its own
  // [Fias] Host and Port).
  bool AutoReadDoorCard;
  std::string PmsServer;
  std::int32_t PmsServerPort;
  // How long one request may wait for the encoder, the wait for DoorlockOperationLock included.
  // A value below 1 is read as the default.
  std::int32_t EncoderTimeoutSeconds;
  // The metrics and health endpoint of a headless run (GET /metrics, GET /health): the port, 0
  // for none (the default), and the local address it listens on (default 127.0.0.1). Read by
  // Load only, as the administrator wrote them.
  std::int32_t MetricsPort;
  std::string MetricsAddress;
  // Who may read the metrics: as AllowedPeers; empty (the default) takes AllowedPeers's list.
  // With AllowedPeers naming the PMS only, a scraper on this machine needs 127.0.0.1 here.
  std::string MetricsAllowedPeers;
  std::string MetricsAllowedPeersRefused;  // as AllowedPeersRefused

  // Set by Load when Option.ini exists but cannot be read (no permission, a folder, an I/O
  // error, UTF-16): why, in a sentence for a person; empty otherwise. Every setting then has its
  // default, except that ListenAddress and AllowedPeers are ThisMachineOnly: a file that cannot
  // be read may have been the one that kept the network out.
  std::string LoadError;
  static constexpr const char* ThisMachineOnly = "127.0.0.1";
  // Set by Load: what a person should be told of Option.ini and Install.ini, one sentence each
  // (see SettingsProblems.h): keys written more than once and which line counts, a Password line
  // that is empty, a file that users other than its owner's may write. The program runs on them
  // as Load read them; start-up tells them, and --check-settings counts them as problems.
  std::vector<std::string> Notices;
};

}  // namespace config
