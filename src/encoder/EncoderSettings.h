#pragma once
// The card encoders the program drives, from Option.ini, and which one a request goes to.
//
// [DoorlockOption] describes the default encoder (PortName, CardNum: TOption's keys; Library and
// SerialDevice as below) and names it (EncoderName, default 1); Encoders lists further encoders by name, separated by commas
// (blanks around a name and empty entries do not count). Each further encoder N has a section
// [Encoder:N] with TOption's keys read from there (PortName required, CardNum defaulting to
// [DoorlockOption]'s), Library (the encoder library; empty: the program folder's, a relative
// path taken relative to the program folder; a name ending in .dll is a Windows DLL, run under
// Wine, see WineHelper.h), SerialDevice (for a Windows DLL: the device, such as /dev/ttyUSB0,
// that its PortName stands for; empty: Wine's own mapping) and Peers (IPv4 addresses and CIDR ranges as in
// AllowedPeers, see PeerFilter.h; empty: none). Only the administrator writes these keys.
//
// A name is 1 to 16 ASCII letters, digits, '-' or '_', unique without regard to case. A further
// encoder with a bad or repeated name, no PortName, a Peers entry that is no address or range, a
// Peers value too long to be read whole, or an address its Peers shares with an encoder listed
// before it is left out, and a sentence for a person says why; the others stay. A bad
// EncoderName is reported and the default encoder is named 1: it is never left out.
// A file without these keys gives one encoder, the default, as before.
// Read once at start-up; read-only afterwards, any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "PeerFilter.h"

namespace doorlock {

struct TEncoderSetting {
  std::string Name;                  // as written in the file
  std::string PortName;              // UTF-8
  std::int32_t CardNum = 0;
  std::filesystem::path Library;     // empty: the program folder's encoder library
  std::string SerialDevice;          // the device a Windows DLL's port name stands for, or empty
  std::string Peers;                 // as written
  platform::TPeerFilter PeerFilter = platform::TPeerFilter::Nobody();  // nobody when Peers is empty
};

struct TEncoderSettings {
  std::vector<TEncoderSetting> Encoders;  // the default first, then in the order of Encoders
  std::vector<std::string> Problems;      // one sentence each, in the order of the file

  // Which encoder a request goes to. With a name (the request's attribute), the encoder of that
  // name without regard to case, nullopt when there is none (an empty name included). Without
  // one, the first encoder whose Peers holds `peer` (IPv4, host byte order), else the default, 0.
  std::optional<std::size_t> Route(const std::optional<std::string>& name,
                                   std::uint32_t peer) const;
};

// The longest name of an encoder.
inline constexpr std::size_t MaxEncoderNameLength = 16;

// Reads the encoders of `iniFile` (code page 936); `programFolder` holds the default library.
TEncoderSettings LoadEncoderSettings(const std::filesystem::path& iniFile,
                                     const std::filesystem::path& programFolder);

}  // namespace doorlock
