// What a helper process leaves behind, with this process the child subreaper.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "ChildProcess.h"

// A helper whose child leaves the helper's group and session and forks a sleeper (a library's
// daemon, which the group's SIGKILL cannot reach): once the helper is ended, nothing it started
// is left, the sleeper and the process that forked it included.
TEST(ChildProcess, WhatAHelperStartedInASessionOfItsOwnEndsWithIt) {
  ASSERT_TRUE(platform::TChildProcess::AdoptOrphans());
  platform::TChildProcess::TOptions options;
  options.EndsOrphans = true;
  // The forking shell says its own number and the sleeper's on descriptor 3, the helper's channel.
  platform::TChildProcess helper(
      "/bin/sh", {"-c", "setsid /bin/sh -c 'sleep 1000 & echo $$ $! >&3; wait' & exec sleep 1000"},
      options);
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (said.find('\n') == std::string::npos)
    ASSERT_EQ(helper.ReceiveSome(said, deadline), platform::TChildProcess::TIo::Done) << said;
  long forker = 0, sleeper = 0;
  ASSERT_EQ(std::sscanf(said.c_str(), "%ld %ld", &forker, &sleeper), 2) << said;
  ASSERT_NE(::getpgid(static_cast<pid_t>(sleeper)), helper.Pid());  // out of the group's reach

  helper.End(std::chrono::milliseconds(0), std::chrono::milliseconds(2000));
  ASSERT_TRUE(helper.Reaped());
  for (const long pid : {forker, sleeper}) {
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1) << pid << " is left";
    EXPECT_EQ(errno, ESRCH) << pid;
  }
}
