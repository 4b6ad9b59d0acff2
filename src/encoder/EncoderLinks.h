#pragma once
// How each encoder's library is reached, by what its Library setting names: a Linux library
// (.so) in the vendor's native helper beside the program, a Windows DLL in the Windows build of
// that helper under Wine (WineHelper.h). For DLLs the Wine prefix is made here, once, before the
// first of them gets its link, and each encoder's SerialDevice is mapped in it: all at start-up,
// before the listener starts, so no request waits for it.
//
// A DLL that cannot be run (Wine missing, a 32-bit DLL where 32-bit programs cannot run, no
// Windows DLL, a call missing, the prefix not made) gets no link: the reason, with what to do,
// goes to the log, standard error and one message box, and that encoder is left without a device
// while the others serve. The Wine helpers' links share the end of the prefix's server: once the
// last of them is freed (the program stops), the server and what is left of its processes end.
// Main thread, at start-up.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "EncoderLibrary.h"
#include "EncoderLink.h"
#include "EncoderSettings.h"
#include "InterfaceKindUnit.h"
#include "OptionUnit.h"
#include "WineHelper.h"

namespace doorlock {

class TEncoderLinkMaker {
 public:
  // `helperName` is the vendor's helper (its Windows builds under windows/<arch>/ with ".exe"),
  // `defaultLibrary` the library's file name in the program folder.
  TEncoderLinkMaker(const kind::TModuleInputs& inputs, const char* helperName,
                    std::span<const TEncoderCallRow> calls, const char* defaultLibrary);

  // The link to the library of the encoder `option` describes; null when it cannot be used.
  std::unique_ptr<TEncoderLink> Make(const TOption& option);

  // Tests put their own system and prefix in place of what Make would find.
  void UseWine(TWineSystem system, std::filesystem::path prefix);

 private:
  void Tell(const std::string& problem);
  TWinePrefix& Prefix();

  const kind::TModuleInputs& Inputs_;
  const char* HelperName_;
  std::span<const TEncoderCallRow> Calls_;
  const char* DefaultLibrary_;
  std::optional<TWineSystem> System_;  // found at the first DLL
  std::optional<TWinePrefix> Prefix_;
  std::shared_ptr<TWineServer> Server_;  // handed to each Wine helper's link
};

// What --check-settings says of each encoder's library (`settings`, as LoadEncoderSettings read
// them): that it is there and exports every call of `calls`, read from the file (a Windows DLL's
// export table, a Linux library's dynamic symbols), never loaded; for a DLL also whether this
// system can run it (Wine, 32-bit support, the Windows helper). One sentence per encoder that
// cannot be used, saying what to do.
std::vector<std::string> EncoderLibraryProblems(const TEncoderSettings& settings,
                                                const std::filesystem::path& programFolder,
                                                const std::filesystem::path& dataFolder,
                                                const char* helperName,
                                                std::span<const TEncoderCallRow> calls,
                                                const char* defaultLibrary);

}  // namespace doorlock
