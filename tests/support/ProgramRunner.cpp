/*
 * Starts a child program with its standard output and standard error on pipes, and lets a test
 * wait for what it prints, for a stop or for its end. The constructors all go through Start, which
 * leaves the child's pid and the two read ends behind. The waits loop over Pump, which moves what
 * the pipes hold into Out_ and Err_, and then look at those buffers or ask waitpid. Nothing reads
 * in the background, so output is collected only while a test is inside a wait. Exit_ is filled by
 * whichever wait reaps the child.
 */
#include "ProgramRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace testsupport {

void CopyProgramFolder(const std::filesystem::path& target, const std::filesystem::path& source) {
  std::filesystem::copy(source, target,
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::overwrite_existing);
}

TRunningProgram::TRunningProgram(const std::filesystem::path& folder, const std::string& executable,
                                 std::optional<unsigned> openFiles) {
  Start(folder / executable, {"--headless"}, nullptr, openFiles);
}

TRunningProgram::TRunningProgram(const TCommand& command) {
  Start(command.Program, command.Arguments, command.Input ? &*command.Input : nullptr);
}

TRunningProgram::TRunningProgram(const std::filesystem::path& folder,
                                 const std::vector<std::string>& arguments,
                                 const std::filesystem::path& input) {
  Start(folder / "DoorlockInterface", arguments, &input);
}

void TRunningProgram::Start(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::filesystem::path* input, std::optional<unsigned> openFiles) {
  int out[2], err[2];
  // O_CLOEXEC keeps these ends out of the started program, and out of others started meanwhile,
  // which would hold the pipe open past this child's end. The dup2 copies on 1 and 2 do not carry
  // the flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // The one constructor that passes openFiles gives no input file, so this branch leaves
  // descriptor 0 alone.
  if (openFiles) {
    // posix_spawn cannot set a limit: fork, and only async-signal-safe calls before the exec.
    const std::string exe = program.string();
    // Built before the fork because growing a vector allocates, which the child must not do.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const rlimit limit{*openFiles, *openFiles};
    Pid_ = ::fork();
    if (Pid_ == 0) {
      // The limit bounds new descriptor numbers and leaves open ones usable, so out[1] may lie
      // above it while 1 and 2 must lie below. A failure here shows up as exit code 127, not as an
      // exception.
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0)
        ::_exit(127);
      ::execve(exe.c_str(), argv.data(), environ);
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    OutFd_ = out[0];
    ErrFd_ = err[0];
    if (Pid_ < 0) throw std::runtime_error("cannot start " + exe);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) posix_spawn_file_actions_addopen(&actions, 0, input->c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const std::string exe = program.string();
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // posix_spawn returns its error number instead of setting errno, so rc keeps it through the
  // cleanup below.
  const int rc = ::posix_spawn(&Pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  OutFd_ = out[0];
  ErrFd_ = err[0];
  if (rc != 0) throw std::runtime_error("cannot start " + exe);
}

TRunningProgram::~TRunningProgram() {
  // Once Exit_ is set the pid has been reaped and may belong to another process. A pid of -1 would
  // make kill address every process it may signal.
  if (!Exit_ && Pid_ > 0) {
    ::kill(Pid_, SIGKILL);
    ::waitpid(Pid_, nullptr, 0);
  }
  if (OutFd_ >= 0) ::close(OutFd_);
  if (ErrFd_ >= 0) ::close(ErrFd_);
}

// Reads at most one buffer from each pipe. True means that bytes were moved; false covers a
// time-out as well as pipes at their end.
bool TRunningProgram::Pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{OutFd_, POLLIN, 0}, {ErrFd_, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return false;
  bool any = false;
  char buf[4096];
  for (auto& f : fds) {
    if (!(f.revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n > 0) {
      (f.fd == OutFd_ ? Out_ : Err_).append(buf, static_cast<size_t>(n));
      any = true;
    }
  }
  return any;
}

// Scanned_ is the offset just past the last line looked at, and it is kept between calls. A line
// passed over while waiting for another is not found by a later wait, so wait for lines in the
// order they are printed. With "a\nready\n" and the prefix "ready", Scanned_ goes from 0 to 2 to 8
// and the result is an empty string. A last line without its newline is left for a later round.
std::optional<std::string> TRunningProgram::WaitForLineStartingWith(const std::string& prefix, bool whole,
                                                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (size_t nl; (nl = Out_.find('\n', Scanned_)) != std::string::npos; Scanned_ = nl + 1) {
      const std::string_view line(Out_.data() + Scanned_, nl - Scanned_);
      if (line.substr(0, prefix.size()) == prefix && (!whole || line.size() == prefix.size())) {
        // The return skips the loop's own step; without this the next wait would find the same
        // line again.
        Scanned_ = nl + 1;
        return std::string(line.substr(prefix.size()));
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!Pump(std::min(left, std::chrono::milliseconds(100))) && WaitForExit(std::chrono::milliseconds(0)))
      return std::nullopt;
  }
}

bool TRunningProgram::WaitForLine(const std::string& line, std::chrono::milliseconds timeout) {
  return WaitForLineStartingWith(line, true, timeout).has_value();
}

std::optional<std::uint16_t> TRunningProgram::WaitForListeningPort(std::chrono::milliseconds timeout) {
  const auto rest = WaitForLineStartingWith("监听端口: ", false, timeout);
  if (!rest) return std::nullopt;
  // atoi gives 0 for text that does not begin with a number, and the range check refuses that.
  const int port = std::atoi(rest->c_str());
  if (port <= 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

// Searches all of Err_ and consumes nothing, so text read during an earlier wait is found at once.
bool TRunningProgram::WaitForErrorText(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Err_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // WaitForExit empties the pipes before it gives a status, so text that came in with the exit
    // is looked for once more.
    if (!Pump(std::min(left, std::chrono::milliseconds(100))) && WaitForExit(std::chrono::milliseconds(0)))
      return Err_.find(text) != std::string::npos;
  }
  return true;
}

void TRunningProgram::Signal(int signal) { ::kill(Pid_, signal); }

bool TRunningProgram::WaitForStop(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Exit_) {
    int status = 0;
    // WUNTRACED makes waitpid report a stop too. Each stop is reported once, so a second wait
    // needs a new one.
    const pid_t r = ::waitpid(Pid_, &status, WNOHANG | WUNTRACED);
    if (r == Pid_ && WIFSTOPPED(status)) return true;
    if (r == Pid_) {
      // The child can be reaped only once, so its status is kept for WaitForExit. Death by signal
      // 9 becomes 137.
      Exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Pump(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> TRunningProgram::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Exit_) {
    int status = 0;
    const pid_t r = ::waitpid(Pid_, &status, WNOHANG);
    if (r == Pid_) {
      Exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Checked after waitpid, so a time-out of 0 still asks once; the other waits use that as a
    // plain test for exit.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Serves as the pause between two checks and keeps the child from blocking on a full pipe.
    Pump(std::chrono::milliseconds(20));
  }
  // More than one buffer may be left in a pipe after the exit.
  while (Pump(std::chrono::milliseconds(0))) {
  }
  return Exit_;
}

}  // namespace testsupport
