/*
 * Turns faults found in settings files into Chinese sentences and delivers them. The sentence
 * builders only return text: TSysOption::Load collects what RepeatedKeys and OpenToEveryone give
 * into its Notices, while TellSettingsProblems takes a finished list to the log, standard error
 * and one warning. No state is kept between calls.
 */
#include "SettingsProblems.h"

#include <algorithm>
#include <cstdio>

#include "FileUtil.h"
#include "SettingsTable.h"

namespace config {

void TellSettingsProblems(TLogFile& logFile, platform::TUserReport& report, const std::string& caption,
                          const std::vector<std::string>& problems, const std::string& closing) {
  // An empty list stays silent even when `closing` is given.
  if (problems.empty()) return;
  std::string text;
  for (const std::string& problem : problems) {
    logFile.Write(problem);
    if (!report.ShowsOnStandardError()) std::fprintf(stderr, "%s\n", problem.c_str());
    text += (text.empty() ? "" : "\n") + problem;
  }
  std::fflush(stderr);
  if (!closing.empty()) text += "\n" + closing;
  report.ShowWarning(caption, text);
}

std::string RepeatedKey(const std::string& fileName, const platform::TIniFile::TRepeat& repeat) {
  const auto& lines = repeat.Lines;
  std::string numbers;
  for (const auto& line : lines) numbers += (numbers.empty() ? "" : "、") + std::to_string(line.Number);
  std::string said = fileName + " 的 [" + repeat.Section + "] 中 " + repeat.Key + " 写了 " +
                     std::to_string(lines.size()) + " 次（第 " + numbers + " 行），";
  const auto blank = [](const std::string& value) { return value.find_first_not_of(" \t") == std::string::npos; };
  switch (const TRepeatRule rule = RepeatRuleOf(repeat.Section, repeat.Key)) {
    case TRepeatRule::Last:
      return said + "程序取最后一次（第 " + std::to_string(lines.back().Number) + " 行）；请删去多余的行";
    case TRepeatRule::Peers: {
      // LoadSettings calls the same NarrowestValue, so the sentence names the value the program
      // loads. Nullopt (no shared address) must be told apart from a blank result (every line
      // blank) before `*common` is read.
      const auto common = NarrowestValue(rule, lines);
      if (!common) return said + "各行没有共同的地址，不接受任何连接；请只留一行";
      if (blank(*common)) return said + "各行都为空；请只留一行";
      return said + "程序只接受每一行（空行除外）都允许的地址：" + *common + "；请只留一行";
    }
    case TRepeatRule::Address:
      return said + "程序取各行（空行除外）中最窄的地址：" + NarrowestValue(rule, lines).value_or("") +
             "；请只留一行";
    case TRepeatRule::Password: {
      std::vector<std::string> values;
      int last = 0;
      for (const auto& line : lines)
        if (!line.Value.empty()) {
          last = line.Number;
          if (std::find(values.begin(), values.end(), line.Value) == values.end()) values.push_back(line.Value);
        }
      if (values.size() > 1)
        return said + "各行的密码不同，只接受同时符合每一行（空行除外）的密码；请删去多余的行";
      if (values.empty()) return said + "各行都为空，不算作密码；请删去多余的行";
      return said + "程序取不为空的第 " + std::to_string(last) + " 行；请删去多余的行";
    }
  }
  // Reached only by a rule without a case above; the sentence then ends at its comma.
  return said;
}

std::vector<std::string> RepeatedKeys(const platform::TIniFile& ini) {
  std::vector<std::string> said;
  const std::string name = ini.FileName().filename().string();
  for (const auto& repeat : ini.Repeats()) said.push_back(RepeatedKey(name, repeat));
  return said;
}

std::optional<std::string> OpenToEveryone(const std::filesystem::path& file, const std::string& risk) {
  const auto mode = platform::WritableByOthers(file);
  if (!mode) return std::nullopt;
  // Room for seven octal digits and the terminator; mode 0666 prints as "0666".
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", *mode);
  return "设置文件 " + file.string() + " 任何用户都能改写（权限 " + octal + "），别人可以借它" + risk +
         "；请执行 chmod o-w " + file.string();
}

}  // namespace config
