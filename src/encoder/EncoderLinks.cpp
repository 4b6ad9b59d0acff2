/*
 * Picks, for each encoder, a native helper or one under Wine by asking whether its library is a
 * Windows one, and words the reasons when a library cannot be used. The start-up path builds
 * links; the settings check takes the same branch and the same Wine choice but only collects
 * sentences. What Wine needs is found at the first DLL and then shared by the later ones, so a
 * setup with Linux libraries alone never looks for it.
 */
#include "EncoderLinks.h"

#include <algorithm>

#include "ElfImage.h"

#include "LogFileUnit.h"
#include "SettingsProblems.h"
#include "UserReport.h"

namespace doorlock {

// Inputs, names and the call table are kept by reference, pointer or span, so the caller's
// originals must outlive this object.
TEncoderLinkMaker::TEncoderLinkMaker(const kind::TModuleInputs& inputs, const char* helperName,
                                     std::span<const TEncoderCallRow> calls,
                                     const char* defaultLibrary)
    : Inputs_(inputs), HelperName_(helperName), Calls_(calls), DefaultLibrary_(defaultLibrary) {}

void TEncoderLinkMaker::UseWine(TWineSystem system, std::filesystem::path prefix) {
  // Copied here before the next line moves from it; in the other order System_ would hold a
  // moved-from value.
  System_ = system;
  Prefix_.emplace(std::move(prefix), std::move(system));
}

// Fills only what is still empty, so values set by UseWine before the first DLL stay in force.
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
  // A Linux library is not examined here: one that is absent or lacks a call still gets a link,
  // and the trouble shows when that link starts.
  if (!IsWindowsLibrary(library))
    return MakeHelperEncoderLink(Inputs_.Folder / HelperName_, library);

  const std::string who =
      option.EncoderName.empty() ? "门锁接口库" : "编码器 " + option.EncoderName + " 的门锁接口库";
  // Must come before ChooseWineHelper, since this call is what fills System_, dereferenced there.
  TWinePrefix& prefix = Prefix();
  const TWineHelperChoice choice =
      ChooseWineHelper(library, Inputs_.Folder, HelperName_, Calls_, *System_, prefix.Folder(), who);
  // Checked before Prepare, so a DLL that cannot run does not cost the long wait for a prefix.
  if (!choice.Problem.empty()) {
    Tell(choice.Problem + "；该编码器不启用");
    return nullptr;
  }
  // The wait it announces is long: the line goes to the log and to standard error in any run
  // (the journal with its priority, else the terminal).
  const std::string prepared = prefix.Prepare([&](const std::string& line) {
    Inputs_.LogFile.WriteNotice(line, config::TLogFile::TEcho::Always);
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
  // One server for all DLL encoders. This member holds a share too, so the server is freed only
  // when both the links and this maker are gone.
  if (!Server_) Server_ = std::make_shared<TWineServer>(*System_, prefix.Folder());
  launch.Keeper = Server_;
  launch.BeforeStart = [server = Server_.get()] { server->Keep(); };  // lives as long as Keeper
  return MakeLaunchedEncoderLink(launch, library);
}

namespace {

// A Linux library for the native helper: there, an ELF file, with every call.
std::string NativeLibraryProblem(const std::filesystem::path& library, const std::string& who,
                                 std::span<const TEncoderCallRow> calls) {
  const std::string named = who + " " + library.string();
  const std::string askVendor = "；请确认 Library 设置指向编码器厂商提供的库";
  const platform::TElfImage image = platform::ReadElfImage(library);
  switch (image.Result) {
    case platform::TElfImage::TRead::Read: break;
    case platform::TElfImage::TRead::Unreadable:
      return named + " 无法读取：" + image.Error +
             "；请把编码器厂商的库放到该位置（或在 Library 中写明它的路径），并让运行本程序的用户能读取";
    case platform::TElfImage::TRead::NotElf:
      return named + " 不是本机可用的 Linux 动态库（.so）" + askVendor;
    case platform::TElfImage::TRead::Truncated:
      return named + " 文件不完整，可能已损坏或没有复制完整" + askVendor;
  }
  // Stops at the first absent call: with two missing, only the earlier in the table is named.
  for (const TEncoderCallRow& row : calls)
    if (std::find(image.Exports.begin(), image.Exports.end(), row.Name) == image.Exports.end())
      return named + " 缺少函数 " + row.Name + "，不是本编码器的接口库或版本不符；请向编码器厂商索取正确的库";
  return {};
}

}  // namespace

std::vector<std::string> EncoderLibraryProblems(const TEncoderSettings& settings,
                                                const std::filesystem::path& programFolder,
                                                const std::filesystem::path& dataFolder,
                                                const char* helperName,
                                                std::span<const TEncoderCallRow> calls,
                                                const char* defaultLibrary) {
  std::vector<std::string> problems;
  std::optional<TWineSystem> wine;  // found at the first DLL
  // With a single encoder the sentence leaves out its name, as there is nothing to tell apart.
  const bool several = settings.Encoders.size() > 1;
  for (const TEncoderSetting& encoder : settings.Encoders) {
    const auto library = encoder.Library.empty() ? programFolder / defaultLibrary : encoder.Library;
    const std::string who = several ? "编码器 " + encoder.Name + " 的门锁接口库" : "门锁接口库";
    std::string problem;
    if (IsWindowsLibrary(library)) {
      if (!wine) wine = TWineSystem::Find();
      // Only the problem text is used and no prefix is prepared, so a prefix that cannot be made
      // is not reported here.
      problem = ChooseWineHelper(library, programFolder, helperName, calls, *wine,
                                 WinePrefixFolder(dataFolder), who)
                    .Problem;
    } else {
      problem = NativeLibraryProblem(library, who, calls);
    }
    // The loop goes on after a problem: three encoders with two bad libraries give two sentences,
    // in settings order.
    if (!problem.empty()) problems.push_back(std::move(problem));
  }
  return problems;
}

}  // namespace doorlock
