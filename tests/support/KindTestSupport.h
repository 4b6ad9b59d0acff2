#pragma once
// A module of any interface kind whose handlers come from a test, and whose wish to keep a
// connection is a flag the test sets.
#include <atomic>
#include <functional>
#include <memory>

#include "InterfaceKindUnit.h"

namespace testsupport {

class TFactoryModule final : public kind::TInterfaceModule {
 public:
  using TFactory = std::function<std::unique_ptr<platform::TMessageHandler>()>;
  TFactoryModule(int interfaceKind, TFactory factory, const std::atomic<bool>* keep = nullptr)
      : kind::TInterfaceModule(interfaceKind), Factory_(std::move(factory)), Keep_(keep) {}

  std::unique_ptr<platform::TMessageHandler> CreateHandler() override { return Factory_(); }
  bool KeepConnection() const override { return Keep_ && Keep_->load(); }

 private:
  TFactory Factory_;
  const std::atomic<bool>* Keep_;
};

}  // namespace testsupport
