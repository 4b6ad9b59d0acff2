// What a signal during a burst of card issues leaves undone. For each run: copies the program
// folder, starts it headless with records on and an encoder that takes `delay` ms per card, sends
// `count` card issues at once, and sends the signal as soon as the first answer is back. Prints
// the cards written, the answers that name them, the records saved, and the cards written without
// an answer or without a record.
//
//   kill_burst [runs [count [delay-ms]]]     (defaults 5 30 20)
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CardBurst.h"
#include "ProgramRunner.h"
#include "TestSupport.h"

namespace {

void Measure(int signal, int runs, int count, int delay) {
  long written = 0, answered = 0, recorded = 0, unanswered = 0, unrecorded = 0, wrong = 0;
  for (int run = 0; run < runs; ++run) {
    testsupport::TTempDir dir;
    testsupport::CopyProgramFolder(dir.Path());
    testsupport::WriteFile(dir / "Option.ini",
                           "[SysOption]\r\nDoorlockPortNo=0\r\n[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    testsupport::WriteFile(dir / "T307V9Sim" / "COM1" / "delay", std::to_string(delay));
    testsupport::TRunningProgram program(dir.Path());
    const auto port = program.WaitForListeningPort();
    if (!port) {
      std::fprintf(stderr, "the program did not start\n");
      std::exit(1);
    }
    const auto outcome = testsupport::IssueBurst(program, *port, dir.Path(), count, signal);
    written += static_cast<long>(outcome.Written.size());
    recorded += static_cast<long>(outcome.Recorded.size());
    for (int i = 0; i < count; ++i) {
      const std::int64_t cardNo = testsupport::IssuedCardNo(outcome.Answers[static_cast<size_t>(i)]);
      const auto card = outcome.Written.find(1000 + static_cast<std::uint32_t>(i));
      if (cardNo != 0) ++answered;
      if (card == outcome.Written.end()) {
        if (cardNo != 0) ++wrong;
        continue;
      }
      if (cardNo != card->second) ++unanswered;
      if (!outcome.Recorded.count(card->first)) ++unrecorded;
    }
  }
  std::printf("%-7s runs %d x %d requests, encoder %d ms/card: cards written %ld, answered 200 %ld, "
              "records saved %ld; written without answer %ld, written without record %ld, "
              "200 without card %ld\n",
              signal == SIGKILL ? "SIGKILL" : "SIGTERM", runs, count, delay, written, answered,
              recorded, unanswered, unrecorded, wrong);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // Qt loads its database driver as a plugin
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const int count = argc > 2 ? std::atoi(argv[2]) : 30;
  const int delay = argc > 3 ? std::atoi(argv[3]) : 20;
  Measure(SIGTERM, runs, count, delay);
  Measure(SIGKILL, runs, count, delay);
  return 0;
}
