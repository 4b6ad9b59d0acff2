#include "EncoderHelper.h"

#include <cstring>

namespace doorlock {

int ServeEncoderCalls(TEncoderLibrary& library, TEncoderHelperChannel& channel) {
  const bool usable = library.WhyUnusable().empty();
  if (!channel.Send(TEncoderAnswer{usable ? 0 : -1, library.WhyUnusable(), GreetingSequence}))
    return 1;
  if (!usable) return 0;
  for (;;) {
    TEncoderCall call;
    switch (channel.Next(call)) {
      case TEncoderHelperChannel::TNext::Closed: return 0;
      case TEncoderHelperChannel::TNext::Broken: return 1;
      case TEncoderHelperChannel::TNext::Call: break;
    }
    if (!library.Knows(call.Function)) return 1;
    TEncoderAnswer answer = library.Perform(call);
    answer.Sequence = call.Sequence;
    if (!channel.Send(answer)) return 0;
  }
}

std::string EncoderHelperUsage(const char* program) {
  return std::string("usage: ") + program + " LIBRARY (started by DoorlockInterface)\n";
}

std::string EncoderHelperVersion(const char* program) {
  return std::string(program) + " " + DOORLOCK_HELPER_VERSION + "\n";
}

bool AsksForVersion(int argc, char** argv) { return argc == 2 && std::strcmp(argv[1], "--version") == 0; }

bool AsksForHelp(int argc, char** argv) {
  return argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

}  // namespace doorlock
