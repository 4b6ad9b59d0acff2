#pragma once
// A fixture for the interface programs end to end: a copy of the program's folder in a temporary
// folder, the program started headless on a free loopback port, one request per connection, the
// log entries read back, and a clean stop by SIGTERM at the end. By default the program is the
// door-lock program of the build; the example programs name their own, and a test of a data
// folder apart starts it with its own command.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "TestSupport.h"

namespace testsupport {

class TProgramFixture : public ::testing::Test {
 protected:
  TProgramFixture()
      : TProgramFixture(DOORLOCK_PROGRAM_DIR, "DoorlockInterface", "DoorlockPortNo",
                        "门锁接口监听服务器已经启动...") {}
  // `portSetting` is the [SysOption] key of the kind's port; `startLine` the on-screen line that
  // says the listener is up.
  TProgramFixture(std::filesystem::path programFolder, std::string executable,
                  std::string portSetting, std::string startLine)
      : Executable_(std::move(executable)),
        PortSetting_(std::move(portSetting)),
        StartLine_(std::move(startLine)) {
    CopyProgramFolder(dir.Path(), programFolder);
  }

  void TearDown() override {
    // A failure end to end is read off the program's own log: the CI run keeps no folder.
    if (HasFailure()) {
      const auto lines = RawLogLines();
      std::string tail;
      for (size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i)
        tail += lines[i] + "\n";
      std::cout << "The program's log, its last " << std::min<size_t>(lines.size(), 80) << " lines:\n"
                << tail << std::flush;
    }
    if (program) Stop();
  }

  // Stops the program as the service manager does (SIGTERM) and expects a clean end.
  void Stop() {
    program->Signal(SIGTERM);
    const bool failedBefore = HasFailure();
    EXPECT_EQ(program->WaitForExit(), 0) << program->Stderr();
    if (failedBefore && !program->Stderr().empty())
      std::cout << "The program's standard error:\n" << program->Stderr() << std::flush;
    program.reset();
  }

  // Writes Option.ini with port 0 (any free port), `sysOptions` (further lines of [SysOption])
  // and `sections` (further sections after it), and starts the program, with `openFiles` under
  // that limit of open files; returns once it has named the port it is bound to. By then the
  // screen and the log (unless WriteLog is off) say where the listener listens and who may connect.
  void Start(const std::string& sysOptions = "", const std::string& sections = "",
             std::optional<unsigned> openFiles = std::nullopt) {
    const size_t before = RawLogLines().size();  // of an earlier start in the same folder
    Launch("[SysOption]\r\n" + PortSetting_ + "=0\r\n" + sysOptions + sections, {}, openFiles);
    if (HasFatalFailure()) return;
    const std::string listening = "监听地址 0.0.0.0:" + std::to_string(port) + "（本机所有地址），";
    EXPECT_NE(program->Stdout().find("\n" + listening), std::string::npos) << program->Stdout();
    auto started = RawLogLines();  // none with WriteLog=0
    started.erase(started.begin(), started.begin() + static_cast<long>(before));
    if (!started.empty()) {
      EXPECT_EQ(std::count_if(started.begin(), started.end(),
                              [&](const std::string& line) { return line.rfind(listening, 0) == 0; }),
                1)
          << started[0];
    }
  }

  // Waits until the metrics server says it listens on `metricsPort` of 127.0.0.1: it starts after
  // the listener has named its port, so a scrape right after Start could find nothing there.
  void WaitForMetrics(std::uint16_t metricsPort) {
    ASSERT_TRUE(program->WaitForErrorText("指标服务地址 http://127.0.0.1:" + std::to_string(metricsPort) + "/"))
        << program->Stderr();
  }

  // Writes `optionText` as Option.ini and starts the program; `afterStartLine` runs once the
  // program has said its listener is up and before the port is read (for what it prints in
  // between), and the call returns once the port is known.
  void Launch(const std::string& optionText, const std::function<void()>& afterStartLine = {},
              std::optional<unsigned> openFiles = std::nullopt) {
    WriteFile(dir / "Option.ini", optionText);
    program = std::make_unique<TRunningProgram>(dir.Path(), Executable_, openFiles);
    Listening(afterStartLine);
  }
  // Starts `command` instead (a program of the copied folder with arguments of its own, or a
  // command that runs it), whose settings and log are in `dataFolder` (its --data-dir), and
  // returns once the port is known.
  void Launch(const TCommand& command, std::filesystem::path dataFolder) {
    DataFolder_ = std::move(dataFolder);
    program = std::make_unique<TRunningProgram>(command);
    Listening({});
  }
  // `text` with each line ended by CR LF, as the settings file is written.
  static std::string Crlf(const std::string& text) {
    std::string crlf;
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf;
  }

  // Sends one request and its 0x00 on a new connection; what came back before the server closed
  // it (the server closes after the request's last log entry), each read given `timeout`.
  std::string Ask(const std::string& request,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    TClient client(port, timeout);
    client.Send(request + std::string(1, '\0'));
    return client.ReadToEnd().value_or("<time-out>");
  }

  std::vector<std::filesystem::path> LogFiles() const {
    std::vector<std::filesystem::path> files;
    const auto& folder = DataFolder_.empty() ? dir.Path() : DataFolder_;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".LOG") files.push_back(entry.path());
    return files;
  }
  // The entries of every log file, time stamps removed, without the start's line of where the
  // listener listens and who may connect (the listener's own tests check it); from entry `from`
  // of those on.
  std::vector<std::string> LogLines(size_t from = 0) const {
    std::vector<std::string> lines;
    for (auto& line : RawLogLines())
      if (line.rfind("监听地址 ", 0) != 0) lines.push_back(std::move(line));
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(from, lines.size())));
    return lines;
  }
  // How many log entries are exactly `line`.
  size_t Count(const std::string& line) const {
    const auto lines = LogLines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  TTempDir dir;
  std::uint16_t port = 0;
  std::unique_ptr<TRunningProgram> program;

 private:
  std::string Executable_;
  std::string PortSetting_;
  std::string StartLine_;
  std::filesystem::path DataFolder_;  // empty: the copied program folder

  void Listening(const std::function<void()>& afterStartLine) {
    ASSERT_TRUE(program->WaitForLine(StartLine_)) << program->Stderr();
    if (afterStartLine) afterStartLine();
    const auto bound = program->WaitForListeningPort();
    ASSERT_TRUE(bound) << program->Stderr();
    port = *bound;
  }

  std::vector<std::string> RawLogLines() const {
    std::vector<std::string> lines;
    for (const auto& file : LogFiles())
      for (auto& line : testsupport::LogLines(file)) lines.push_back(std::move(line));
    return lines;
  }
};

}  // namespace testsupport
