#include "EncoderLinks.h"

#include <cstdio>

#include "LogFileUnit.h"
#include "SettingsProblems.h"
#include "UserReport.h"

namespace doorlock {

TEncoderLinkMaker::TEncoderLinkMaker(const kind::TModuleInputs& inputs, const char* helperName,
                                     std::span<const TEncoderCallRow> calls,
                                     const char* defaultLibrary)
    : Inputs_(inputs), HelperName_(helperName), Calls_(calls), DefaultLibrary_(defaultLibrary) {}

void TEncoderLinkMaker::UseWine(TWineSystem system, std::filesystem::path prefix) {
  System_ = system;
  Prefix_.emplace(std::move(prefix), std::move(system));
}

TWinePrefix& TEncoderLinkMaker::Prefix() {
  if (!System_) System_ = TWineSystem::Find();
  if (!Prefix_) Prefix_.emplace(WinePrefixFolder(Inputs_.DataFolder), *System_);
  return *Prefix_;
}

void TEncoderLinkMaker::Tell(const std::string& problem) {
  config::TellSettingsProblems(Inputs_.LogFile, Inputs_.Report, "编码器无法使用", {problem});
}

std::unique_ptr<TEncoderLink> TEncoderLinkMaker::Make(const TOption& option) {
  const auto library = option.Library.empty() ? Inputs_.Folder / DefaultLibrary_ : option.Library;
  if (!IsWindowsLibrary(library))
    return MakeHelperEncoderLink(Inputs_.Folder / HelperName_, library);

  const std::string who =
      option.EncoderName.empty() ? "门锁接口库" : "编码器 " + option.EncoderName + " 的门锁接口库";
  TWinePrefix& prefix = Prefix();
  const TWineHelperChoice choice =
      ChooseWineHelper(library, Inputs_.Folder, HelperName_, Calls_, *System_, prefix.Folder(), who);
  if (!choice.Problem.empty()) {
    Tell(choice.Problem + "；该编码器不启用");
    return nullptr;
  }
  const std::string prepared = prefix.Prepare([&](const std::string& line) {
    Inputs_.LogFile.Write(line);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  if (!prepared.empty()) {
    Tell(prepared + "；" + who + " " + library.string() + " 无法使用，该编码器不启用");
    return nullptr;
  }
  if (!option.SerialDevice.empty()) {
    // A port that cannot be mapped is told; the encoder still runs, on Wine's own mapping.
    if (const std::string mapped = prefix.MapPort(option.PortName, option.SerialDevice);
        !mapped.empty())
      Tell(mapped);
  }
  THelperLaunch launch = choice.Launch;
  launch.LibraryArgument = prefix.HelperLibraryPath(library);
  if (!ServerEnd_) ServerEnd_ = std::make_shared<TWineServerEnd>(*System_, prefix.Folder());
  launch.Keeper = ServerEnd_;
  return MakeLaunchedEncoderLink(launch, library);
}

}  // namespace doorlock
