#pragma once
// A burst of card issues against the running program, cut short by a signal, and what it left
// behind: the answers, the cards the stand-in encoder wrote, and the issue records in Client.db.
// For the shut-down tests and the kill measurement; needs a QCoreApplication (for the records).
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ProgramRunner.h"

namespace testsupport {

struct TBurstOutcome {
  // Per request i (room 1000 + i): the answer up to its 0x00, empty when none came.
  std::vector<std::string> Answers;
  // Room number -> card number of every card the stand-in wrote.
  std::map<std::uint32_t, std::int64_t> Written;
  // Room number -> card number of every record with a card number other than 0.
  std::map<std::uint32_t, std::int64_t> Recorded;
};

// The IssueCard request for room 1000 + i, building 00, floor 01.
std::string BurstRequest(int i);

// Sends `count` requests at once, each on its own connection, sends `signal` to the program as
// soon as the first answer is back, waits for the program to end and collects the outcome.
// `folder` is the program folder, with the stand-in's port COM1.
TBurstOutcome IssueBurst(TRunningProgram& program, std::uint16_t port,
                         const std::filesystem::path& folder, int count, int signal);

// The card number in an answer with result code 200; 0 for any other answer.
std::int64_t IssuedCardNo(const std::string& answer);

}  // namespace testsupport
