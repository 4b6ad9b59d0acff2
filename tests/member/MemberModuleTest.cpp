/*
 * Checks that the member module passes its commands on to its device and to the test-window
 * function it was given, and that without a device they do nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "MemberModuleUnit.h"
#include "MemberTestSupport.h"
#include "TestSupport.h"

using testsupport::MemberHandlerFixture;

// The module's commands, on the handler tests' fixture for its folder, settings and log.
TEST_F(MemberHandlerFixture, TheModulesCommandsReachTheDeviceOnlyWhenThereIsOne) {
  struct TOptionsMember final : member::TBaseMember {
    int Options = 0;
    void ShowOptions() override { ++Options; }
  };
  testsupport::TRecordingReport report;
  const kind::TModuleInputs inputs{dir.Path(), dir.Path(), sysOption, log, report};
  int windows = 0;
  const auto testWindow = [&](member::TBaseMember&, std::mutex&) { ++windows; };

  member::TMemberModule none(inputs, nullptr, testWindow);
  none.ShowOptions();
  none.ShowTest();
  EXPECT_EQ(windows, 0);

  auto owned = std::make_unique<TOptionsMember>();
  // Taken before the move, which empties owned; the reference stays good while the module keeps
  // the device.
  TOptionsMember& device = *owned;
  // The function names module inside that object's own initializer, which works because it runs
  // only later, from ShowTest().
  member::TMemberModule module(inputs, std::move(owned), [&](member::TBaseMember& d, std::mutex& l) {
    EXPECT_EQ(&d, &device);
    EXPECT_EQ(&l, &module.MemberOperationLock());
    ++windows;
  });
  module.ShowOptions();
  module.ShowTest();
  EXPECT_EQ(device.Options, 1);
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(module.Info().InterfaceKind, kind::MemberKind);
  EXPECT_NE(module.CreateHandler(), nullptr);
}
