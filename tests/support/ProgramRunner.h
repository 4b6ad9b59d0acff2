#pragma once
// Runs the assembled program headless from a copy of its folder, for end-to-end tests: waits for
// a line on its standard output instead of sleeping, and collects its exit status.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Copies every file of a program folder (by default the build's DoorlockInterface folder) into
// `target`.
void CopyProgramFolder(const std::filesystem::path& target,
                       const std::filesystem::path& source = DOORLOCK_PROGRAM_DIR);

// A program to start: its path, its arguments, and the file its standard input reads (none:
// the test's own).
struct TCommand {
  std::filesystem::path Program;
  std::vector<std::string> Arguments;
  std::optional<std::filesystem::path> Input;
};

class TRunningProgram {
 public:
  explicit TRunningProgram(const TCommand& command);
  // Starts <folder>/<executable> --headless; with `openFiles`, under that limit of open files
  // (soft and hard alike, so the program cannot raise it).
  explicit TRunningProgram(const std::filesystem::path& folder,
                           const std::string& executable = "DoorlockInterface",
                           std::optional<unsigned> openFiles = std::nullopt);
  // Starts <folder>/DoorlockInterface with `arguments`, its standard input read from `input`.
  TRunningProgram(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                  const std::filesystem::path& input);
  ~TRunningProgram();  // kills the program if it still runs
  TRunningProgram(const TRunningProgram&) = delete;
  TRunningProgram& operator=(const TRunningProgram&) = delete;

  // Reads standard output until a line equal to `line` arrives; false on time-out or exit.
  bool WaitForLine(const std::string& line,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // Reads standard output until the line that names the port the listener got ("监听端口: N"),
  // printed once the socket is bound; nullopt on time-out or exit.
  std::optional<std::uint16_t> WaitForListeningPort(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // The rest of the next line on standard output that begins with `prefix`; nullopt on time-out
  // or exit.
  std::optional<std::string> WaitForLinePrefix(
      const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    return WaitForLineStartingWith(prefix, false, timeout);
  }
  // Reads standard error until it holds `text`; false on time-out or exit.
  bool WaitForErrorText(const std::string& text,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  void Signal(int signal);
  // Waits until the program is stopped (SIGSTOP, say by the stand-in encoder's "stop" file);
  // false on time-out or exit.
  bool WaitForStop(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // Waits for the program to end; nullopt on time-out. The exit code, or 128 + signal.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

  pid_t Pid() const { return Pid_; }

  // Everything read so far from standard output and standard error.
  const std::string& Stdout() const { return Out_; }
  const std::string& Stderr() const { return Err_; }

 private:
  void Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             const std::filesystem::path* input, std::optional<unsigned> openFiles = std::nullopt);
  bool Pump(std::chrono::milliseconds timeout);
  // The rest of the next line that begins with `prefix` (the whole line must equal it when
  // `whole`); nullopt on time-out or exit.
  std::optional<std::string> WaitForLineStartingWith(const std::string& prefix, bool whole,
                                                     std::chrono::milliseconds timeout);

  pid_t Pid_ = -1;
  int OutFd_ = -1;
  int ErrFd_ = -1;
  std::string Out_;
  std::string Err_;
  size_t Scanned_ = 0;
  std::optional<int> Exit_;
};

}  // namespace testsupport
