#pragma once
// TMemberModule: interface kind 3. Owns the member-card device a program's main gives it and
// MemberOperationLock, which orders every call of the device's card and port operations: the
// request handlers and the test window hold it around each call. Made and freed on the main
// thread by the program's entry.
#include <functional>
#include <memory>
#include <mutex>

#include "BaseMemberUnit.h"
#include "InterfaceKindUnit.h"
#include "MemberMessageHandlerUnit.h"

namespace member {

class TMemberModule final : public kind::TInterfaceModule {
 public:
  // The test window, shown modally on the main thread (ShowMemberTestForm in a windowed program).
  using TTestWindow = std::function<void(TBaseMember& device, std::mutex& MemberOperationLock)>;

  // `device` may be null: every request is then answered with its failure. Without `testWindow`
  // the Test command does nothing.
  TMemberModule(const kind::TModuleInputs& inputs, std::unique_ptr<TBaseMember> device,
                TTestWindow testWindow = {});

  TBaseMember* MemberDevice() const { return MemberDevice_.get(); }
  std::mutex& MemberOperationLock() { return MemberOperationLock_; }

  std::unique_ptr<platform::TMessageHandler> CreateHandler() override;
  void ShowOptions() override;  // the device's ShowOptions
  void ShowTest() override;     // the test window on the device

 private:
  std::unique_ptr<TBaseMember> MemberDevice_;
  TTestWindow TestWindow_;
  std::mutex MemberOperationLock_;
  TMemberContext Context_;
};

}  // namespace member
