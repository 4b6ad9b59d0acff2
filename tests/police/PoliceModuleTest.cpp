/*
 * Drives TPoliceModule's Test and options commands against a device the test controls, and reads
 * the outcome from the recorded messages and the log file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "PoliceModuleUnit.h"
#include "PoliceTestSupport.h"
#include "TestSupport.h"

using police::TGuest;
using testsupport::Full;
using testsupport::FullXml;
using testsupport::PoliceModuleFixture;

namespace {

// A police device that hands out whatever guest the test puts on it.
class TFixedPolice final : public police::TBasePolice {
 public:
  std::optional<TGuest> Current;
  int Options = 0;
  void ShowOptions() override { ++Options; }
  // Points into Current, so the guest is valid only until the test changes Current; an empty
  // Current means no guest.
  const TGuest* GetGuest() override { return Current ? &*Current : nullptr; }
};

}  // namespace

TEST_F(PoliceModuleFixture, TheTestCommandShowsTheGuestOrSaysThereIsNone) {
  auto device = std::make_unique<TFixedPolice>();
  // Taken before the move: the module owns the device from then on, and the reference stays usable
  // while the module lives.
  TFixedPolice& fixed = *device;
  police::TPoliceModule module(inputs, std::move(device));

  module.ShowTest();
  fixed.Current = Full("1");
  module.ShowTest();
  // A gender that is no number makes the XML conversion raise, which must reach the user as an
  // error message.
  fixed.Current->GenderID = "x";
  module.ShowTest();
  module.ShowOptions();

  ASSERT_EQ(report.Shown.size(), 3u);
  EXPECT_EQ(report.Shown[0], "info|TarnelQuovex公安接口|公安设备中当前没有客人信息。");
  EXPECT_EQ(report.Shown[1], "info|TarnelQuovex公安接口|" + FullXml("1", "2"));
  EXPECT_EQ(report.Shown[2].rfind("error|TarnelQuovex公安接口|", 0), 0u) << report.Shown[2];
  EXPECT_EQ(fixed.Options, 1);
  EXPECT_FALSE(std::filesystem::exists(log.FileName));  // the Test command logs nothing
}

TEST_F(PoliceModuleFixture, WithoutADeviceTheCommandsDoNothingAndRequestsGetNoGuest) {
  police::TPoliceModule module(inputs, nullptr);
  module.ShowTest();
  module.ShowOptions();
  EXPECT_TRUE(report.Shown.empty());
  EXPECT_FALSE(module.Info().MayStayOpen);
  EXPECT_EQ(police::PoliceResponseText(nullptr), "<PoliceResponse></PoliceResponse>");
}
