#include "WindowEntry.h"

#include <QApplication>
#include <cstdlib>

#include "MainFormUnit.h"
#include "MessageBoxReport.h"

namespace shell {

namespace {

// The main window, its message boxes and the widget application they need.
class TMainWindowFront final : public TWindowFront {
 public:
  // Without a display Qt can only abort; the entry says so plainly instead.
  bool CanOpen() const override {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      if (const char* value = std::getenv(name); value && *value) return true;
    return false;
  }
  std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) override {
    return std::make_unique<QApplication>(argc, argv);
  }
  platform::TUserReport& Report() override { return Report_; }
  int Run(TAppContext& context) override { return RunMainForm(context); }

 private:
  platform::TMessageBoxReport Report_;
};

}  // namespace

int RunWindowedInterface(int argc, char** argv, int interfaceKind, const TModuleFactory& makeModule,
                         const TSettingsCheck& checkSettings) {
  TMainWindowFront front;
  return RunInterface(argc, argv, interfaceKind, makeModule, &front, checkSettings);
}

}  // namespace shell
