/*
 * Runs the helper's conversation over whatever channel it is given, one greeting and then one
 * answer per call until the channel ends or a call is refused, and builds the command-line texts.
 */
#include "EncoderHelper.h"

#include <cstdio>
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
    // Perform indexes the table without a check, so an unknown number must stop here.
    if (!library.Knows(call.Function)) return 1;
    TEncoderAnswer answer = library.Perform(call);
    // Set after Perform, so the answer carries its call's number whatever the row's function put
    // there.
    answer.Sequence = call.Sequence;
    if (!channel.Send(answer)) return 0;
  }
}

std::string EncoderHelperUsage(const char* program) {
  return std::string("usage: ") + program + " LIBRARY (started by DoorlockInterface)\n";
}

bool AnswerHelpOrVersion(int argc, char** argv, const char* program) {
  if (argc != 2) return false;
  std::string text;
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
    text = EncoderHelperUsage(program);
  else if (std::strcmp(argv[1], "--version") == 0)
    text = std::string(program) + " " + DOORLOCK_HELPER_VERSION + "\n";
  else
    return false;
  std::fputs(text.c_str(), stdout);
  return true;
}

}  // namespace doorlock
