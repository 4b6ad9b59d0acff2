#pragma once
// The helper process that runs an encoder library for the program, so that a call which never
// returns or a crash inside the library cannot take the program with it. A vendor's helper is
// this routine with the vendor's table of calls (T307V9HelperMain.cpp):
//
//   <helper> LIBRARY
//
// The program starts it with one end of a socket pair as descriptor 3; calls and answers travel
// there (EncoderFrames.h). The Windows build (run under Wine for a maker's DLL) has the socket as
// its standard input and output instead, and sets its own standard handles to NUL before the
// library is loaded. Before the library is loaded the channel moves to a descriptor picked
// at random and descriptor 3 is closed, so a library that writes to the well-known number (or a
// child it starts and execs) cannot slip frames in. It greets first, then answers each call in
// turn. It leaves when the program closes its end; when the program has gone, even while a call
// hangs inside the library, it ends its process group whole, the processes the library started
// included.
#include <span>
#include <string>

#include "EncoderLibrary.h"

namespace doorlock {

// What the helper's loop reads calls from and writes answers to.
class TEncoderHelperChannel {
 public:
  virtual ~TEncoderHelperChannel() = default;
  enum class TNext { Call, Closed, Broken };
  // Waits for the next call. Closed: the program closed its end between calls (the normal way
  // out); Broken: what came is no call.
  virtual TNext Next(TEncoderCall& call) = 0;
  // False when the answer cannot be sent (the program has gone).
  virtual bool Send(const TEncoderAnswer& answer) = 0;
};

// Greets on `channel` with what `library` found, then answers calls until the channel closes.
// The helper's exit code: 0 when the program closed the channel or went away, 1 when it sent
// what is no call (or a function the table does not have).
int ServeEncoderCalls(TEncoderLibrary& library, TEncoderHelperChannel& channel);

// The helper's usage text.
std::string EncoderHelperUsage(const char* program);
// Answers `--help` (`-h`) with the usage text and `--version` with the helper's name and the
// program's version, as every program of the package does, on standard output; false when the
// arguments ask for neither.
bool AnswerHelpOrVersion(int argc, char** argv, const char* program);

// The helper program's main: `program` names it in its usage text. On Linux the channel is the
// socket at descriptor 3 (EncoderHelperPosix.cpp); in the Windows build, run under Wine, it is
// standard input and output (EncoderHelperWindows.cpp).
int EncoderHelperMain(int argc, char** argv, const char* program,
                      std::span<const TEncoderCallRow> calls);

}  // namespace doorlock
