#include "PasswordCommands.h"

#include <termios.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "AdminPassword.h"
#include "FileUtil.h"
#include "SysOptionUnit.h"

namespace config {

namespace {

// Switches a terminal's echo off for as long as it lives.
class TEchoOff {
 public:
  explicit TEchoOff(int fd) : Fd_(fd) {
    if (::tcgetattr(Fd_, &Saved_) != 0) return;
    termios quiet = Saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    Active_ = ::tcsetattr(Fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~TEchoOff() {
    if (Active_) ::tcsetattr(Fd_, TCSAFLUSH, &Saved_);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  int Fd_;
  termios Saved_{};
  bool Active_ = false;
};

// One line without its line end; nullopt at the end of the input before any character.
std::optional<std::string> ReadLine(std::FILE* in) {
  std::string line;
  int c = 0;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  if (c == EOF && line.empty()) return std::nullopt;
  return line;
}

// Asks on the terminal with echo off; the prompts go to `err`, standard output stays clean.
std::optional<std::string> AskHidden(std::FILE* in, std::FILE* err, const char* question) {
  std::fputs(question, err);
  std::fflush(err);
  std::optional<std::string> line;
  {
    const TEchoOff quiet(::fileno(in));
    line = ReadLine(in);
  }
  std::fputc('\n', err);
  return line;
}

// The new password as typed, trimmed; nullopt (with the reason on `err`) when none was read.
std::optional<std::string> ReadTypedPassword(std::FILE* in, std::FILE* err) {
  if (!::isatty(::fileno(in))) {
    const auto line = ReadLine(in);
    if (!line) {
      std::fputs("没有读到新密码，管理员密码没有更改。\n", err);
      return std::nullopt;
    }
    return TrimPassword(*line);
  }
  const auto first = AskHidden(in, err, "新密码：");
  const auto second = first ? AskHidden(in, err, "再次输入新密码：") : std::nullopt;
  if (!first || !second) {
    std::fputs("没有读到新密码，管理员密码没有更改。\n", err);
    return std::nullopt;
  }
  if (TrimPassword(*first) != TrimPassword(*second)) {
    std::fputs("两次输入的密码不一致，管理员密码没有更改。\n", err);
    return std::nullopt;
  }
  return TrimPassword(*first);
}

// The new password, trimmed; nullopt (with the reason on `err`) when there is none to take. A
// password of blanks only is none: it would leave the administrator's commands open to anyone.
std::optional<std::string> ReadNewPassword(std::FILE* in, std::FILE* err) {
  auto password = ReadTypedPassword(in, err);
  if (password && password->empty()) {
    std::fputs("新密码为空，管理员密码没有更改。\n", err);
    return std::nullopt;
  }
  return password;
}

}  // namespace

std::string SetPasswordCommandLine(const TSysOption& sysOption) {
  const auto dataFolder = sysOption.FileName.parent_path();
  std::error_code error;
  const bool own = std::filesystem::equivalent(dataFolder, platform::ProgramFolder(), error);
  return platform::ProgramFileName() + (own ? "" : " --data-dir " + dataFolder.string()) +
         " --set-password";
}

int SetPasswordCommand(const std::filesystem::path& optionIni, std::FILE* in, std::FILE* out,
                       std::FILE* err) {
  const auto password = ReadNewPassword(in, err);
  if (!password) return 1;
  try {
    TSysOption sysOption(optionIni);
    sysOption.Load();
    sysOption.SavePassword(HashPassword(*password));
  } catch (const std::exception& e) {
    // The settings file's reason is in English ("Unable to write to ..."); say first what it cost.
    std::fprintf(err, "管理员密码没有更改：%s\n", e.what());
    return 1;
  }
  std::fprintf(out, "管理员密码已更改，已保存在 %s 中。\n", optionIni.string().c_str());
  return 0;
}

int HashPasswordCommand(std::FILE* in, std::FILE* out, std::FILE* err) {
  const auto line = ReadLine(in);
  if (!line) {
    std::fputs("没有读到密码。\n", err);
    return 1;
  }
  try {
    std::fprintf(out, "%s\n", HashPassword(TrimPassword(*line)).c_str());
  } catch (const std::exception& e) {
    std::fprintf(err, "%s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace config
