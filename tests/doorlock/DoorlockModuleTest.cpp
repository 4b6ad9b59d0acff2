/*
 * Runs the door-lock module's test command against two device factories, one that yields no device
 * and one that builds a device over the helper process. Both modules take the same inputs and the
 * same window callback, which counts its calls. The counter therefore has to stay at 0 after the
 * first module and reach 1 after the second.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DoorlockModuleUnit.h"
#include "EncoderLink.h"
#include "ProgramRunner.h"
#include "T307V9DoorlockUnit.h"
#include "TestSupport.h"

namespace {

const std::string Title = "TarnelQuovex门锁接口";

}  // namespace

TEST(DoorlockTestForm, TheTestCommandOpensTheWindowOnlyWithADevice) {
  testsupport::TTempDir dir;
  testsupport::CopyProgramFolder(dir.Path());
  config::TSysOption sysOption{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", sysOption};
  testsupport::TRecordingReport report;
  const kind::TModuleInputs inputs{dir.Path(), dir.Path(), sysOption, log, report};
  int windows = 0;
  // These checks run only when the window opens, so the count after each ShowTest is what proves
  // whether they ran.
  const auto testWindow = [&](doorlock::TCardService& service, platform::TUserReport& shown,
                              const std::string& title) {
    EXPECT_NE(service.DefaultDevice(), nullptr);
    EXPECT_EQ(&shown, &report);
    EXPECT_EQ(title, Title);
    ++windows;
  };

  doorlock::TDoorlockModule none(
      inputs,
      [](doorlock::TOption&, const doorlock::TDoorlockOperationLock&) { return nullptr; },
      testWindow);
  none.ShowTest();
  EXPECT_EQ(windows, 0);

  doorlock::TDoorlockModule module(
      inputs,
      [&](doorlock::TOption& option, const doorlock::TDoorlockOperationLock& operationLock) {
        // The device is given log and report from this scope, so both are declared before the
        // module.
        return std::make_unique<doorlock::TT307V9Doorlock>(
            option, log, report, operationLock,
            doorlock::MakeHelperEncoderLink(dir / doorlock::T307V9HelperName,
                                            dir / T307V9LibraryName));
      },
      testWindow);
  module.ShowTest();
  EXPECT_EQ(windows, 1);
  EXPECT_TRUE(report.Shown.empty());
}
