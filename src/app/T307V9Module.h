#pragma once
// The door-lock module on T307V9 encoders, as both door-lock programs build it: the windowed
// DoorlockInterface hands in its options dialog and test window, the headless doorlock-interfaced
// none. Each encoder's library lies in the program's folder (or where its settings say) and runs
// in the helper process t307v9-helper beside the program, or, for a Windows DLL, in the helper's
// Windows build under Wine (EncoderLinks.h). Built with DOORLOCK_ENCODER_IN_PROCESS
// (a benchmark's build only), the library is loaded into the program itself instead.
#include <cstdio>

#include "DoorlockModuleUnit.h"
#include "EncoderLink.h"
#include "FiasLink.h"
#include "ProgramVersion.h"
#include "EncoderLinks.h"
#include "FiasSettings.h"
#include "T307V9DoorlockUnit.h"

namespace app {

inline std::unique_ptr<kind::TInterfaceModule> MakeT307V9Module(
    const kind::TModuleInputs& inputs, doorlock::TOptionsDialog optionsDialog = {},
    doorlock::TDoorlockModule::TTestWindow testWindow = {}) {
  // Shared by the encoders: a Windows DLL's Wine prefix is made once.
  auto links = std::make_shared<doorlock::TEncoderLinkMaker>(
      inputs, doorlock::T307V9HelperName, doorlock::T307V9Calls(), T307V9LibraryName);
  const auto makeDevice = [&inputs, optionsDialog, links](
                              doorlock::TOption& option,
                              const doorlock::TDoorlockOperationLock& operationLock)
      -> std::unique_ptr<doorlock::TBaseDoorlock> {
#if defined(DOORLOCK_ENCODER_IN_PROCESS)
    const auto library = option.Library.empty() ? inputs.Folder / T307V9LibraryName : option.Library;
    auto link = doorlock::MakeLoadedEncoderLink(library, doorlock::T307V9Calls());
#else
    auto link = links->Make(option);
    if (!link) return nullptr;  // its library cannot be used: said why, the encoder is left out
#endif
    return std::make_unique<doorlock::TT307V9Doorlock>(option, inputs.LogFile, inputs.Report,
                                                       operationLock, std::move(link), optionsDialog);
  };
  // The FIAS link, when [Fias] turns it on, beside the XML listener.
  const auto makeFrontEnds = [](doorlock::TCardService& service, const kind::TModuleInputs& in) {
    return fias::MakeFiasFrontEnds(service, in, shell::ProgramVersion);
  };
  return std::make_unique<doorlock::TDoorlockModule>(inputs, makeDevice, std::move(testWindow),
                                                     makeFrontEnds);
}

// The door-lock part of --check-settings: the encoders' settings and libraries, then [Fias]
// against the encoders' names, as a start would read them.
inline std::vector<std::string> CheckT307V9Settings(const std::filesystem::path& programFolder,
                                                    const std::filesystem::path& dataFolder,
                                                    const config::TSysOption& sysOption) {
  const auto file = config::OptionFile(dataFolder);
  const doorlock::TEncoderSettings encoders = doorlock::LoadEncoderSettings(file, programFolder);
  std::vector<std::string> problems = encoders.Problems;
  for (auto& problem : doorlock::EncoderLibraryProblems(encoders, programFolder, dataFolder,
                                                        doorlock::T307V9HelperName,
                                                        doorlock::T307V9Calls(), T307V9LibraryName))
    problems.push_back(std::move(problem));
  std::vector<std::string> names;
  for (const auto& encoder : encoders.Encoders) names.push_back(encoder.Name);
  auto fias = fias::TFiasSettings::Load(file, sysOption, names);
  for (auto* said : {&fias.Problems, &fias.Notices})
    for (auto& line : *said) problems.push_back(std::move(line));
  // Not a problem: how long a card issue may wait for the store, which an administrator of a
  // shared database wants to know.
  auto store = doorlock::TDatabaseSettings::Load(file, dataFolder);
  store.WaitMilliseconds = doorlock::TDatabaseSettings::WaitFor(sysOption.EncoderTimeoutSeconds);
  std::fprintf(stderr, "%s\n", store.LimitsText().c_str());
  return problems;
}

}  // namespace app
