#pragma once
// TChildProcess: a helper program of ours, started with one end of a stream socket pair as its
// descriptor 3 (calls in, answers out), standard input from /dev/null, standard output and error
// on our standard error (or, for a program that knows only the standard descriptors, such as a
// Windows program under Wine, the socket as its standard input and output), in a process group of its own (a Ctrl+C at the terminal is ours to
// handle) and with default signal handling. No other descriptor of ours reaches it.
//
// The process group is ended whole: what the process itself started (a library that forks) must
// not outlive it. Whenever the process is found ended, also when it left by itself, SIGKILL goes
// to its group before it is reaped (until then its number cannot name another group), and
// ending it kills the group rather than the process alone. What left the group ends with it too,
// where asked (EndsOrphans).
//
// Nothing here waits without a deadline: Send and ReceiveSome give up when it passes, and ending
// the process (SIGKILL) waits a bounded time to reap it. A process that cannot be reaped in that
// time (stuck inside the kernel) is reaped by a later TryReap or by the destructor's last try.
// A dead peer never raises SIGPIPE. One thread at a time.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TChildProcess {
 public:
  using TDeadline = std::chrono::steady_clock::time_point;
  enum class TIo { Done, TimedOut, Closed };

  struct TOptions {
    // Reaches the program as its descriptor 4 (ours stays open); -1: none.
    int PassFd = -1;
    // The socket as standard input and output instead of descriptor 3.
    bool SocketOnStandardIo = false;
    // "NAME=value" entries added to this process's environment (replacing a variable of the
    // same name).
    std::vector<std::string> Environment;
    // What the process leaves behind ends with it. A process it started that left its group (a
    // library's daemon: forked twice, in a session of its own) comes to this program once its
    // parent ends, this program being the child subreaper (AdoptOrphans); when the process is
    // reaped, this program's children that carry its mark in their environment, or that were in
    // its group, are killed and reaped. Off for a program whose children serve others too (Wine,
    // whose server serves every helper of its prefix).
    bool EndsOrphans = false;
  };

  // Makes this process the child subreaper of what it starts (prctl PR_SET_CHILD_SUBREAPER): a
  // process orphaned below it comes to it instead of to init, so that what a helper left behind
  // can be found and ended. Once, at start-up; false when the system refuses.
  static bool AdoptOrphans();
  // This program's children whose environment holds `entry` ("NAME=value"): what a program it
  // started left behind and came to it (AdoptOrphans). Zombies are not among them.
  static std::vector<pid_t> ChildrenWith(const std::string& entry);
  // Kills `children`, this program's own, with SIGKILL and reaps them, waiting at most `wait` in
  // all; one stuck inside the kernel is left.
  static void KillAndReap(const std::vector<pid_t>& children, std::chrono::milliseconds wait);

  // Starts `program` with `args` (argv[1] on) and the environment of this process; `passFd`, when
  // given, reaches it as its descriptor 4 (ours stays open). Raises std::system_error when it
  // cannot be started.
  TChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                int passFd = -1);
  TChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                const TOptions& options);
  ~TChildProcess();  // End(0 ms, 2 s), then one last short try to reap
  TChildProcess(TChildProcess&& other) noexcept;
  TChildProcess& operator=(TChildProcess&& other) noexcept;

  // Another thread may bring a wait's end forward while it runs: `cutAt`, when given, holds a
  // moment (TDeadline's ticks since the clock's epoch) that ends the wait too; it is looked at
  // again at least every CutCheck.
  using TCut = std::atomic<TDeadline::rep>;
  static constexpr std::chrono::milliseconds CutCheck{100};

  // Sends every byte. Closed: the process has closed its end or ended.
  TIo Send(std::string_view bytes, TDeadline deadline, const TCut* cutAt = nullptr);
  // Waits for bytes, then appends all that have arrived (at least one) to `into`.
  TIo ReceiveSome(std::string& into, TDeadline deadline, const TCut* cutAt = nullptr);

  // Closes our end (the process sees its input end), gives it `grace` to leave by itself, then
  // ends its process group with SIGKILL if it still runs, and reaps it, waiting at most `wait`
  // more.
  void End(std::chrono::milliseconds grace, std::chrono::milliseconds wait);
  // Reaps the process if it has ended, waiting at most `wait`, after killing what is left of its
  // process group; true once it is reaped.
  bool TryReap(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  bool Reaped() const { return Reaped_; }
  // Whether the process has ended (reaped or not), without reaping it.
  bool Exited() const;
  // How the process ended, once reaped: "信号 6", "退出码 1".
  std::string EndText() const;
  // The signal that ended the process, once reaped; 0 when none did.
  int EndSignal() const;
  pid_t Pid() const { return Pid_; }

 private:
  // Once the process is reaped: kills and reaps this program's children that came from it, the
  // members of its group always (as the child subreaper this program is their parent once the
  // process is gone, and must reap them), those with its mark with EndsOrphans. Killing one hands
  // its own children to this program, so the search goes round again until a round finds none.
  void EndOrphans();

  pid_t Pid_ = -1;
  int Fd_ = -1;
  bool Reaped_ = false;
  int Status_ = 0;
  std::string Mark_;  // "DOORLOCK_CHILD=<program>-<n>" in its environment; empty without EndsOrphans
};

}  // namespace platform
