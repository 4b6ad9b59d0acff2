#pragma once
// TEncoderSet: the encoders of the door-lock module by name, the default first, each with its own
// options, DoorlockOperationLock and device, so that cards on different encoders are written at
// the same time and an encoder that hangs holds up its own requests only. Made and freed by the
// module on the main thread; read-only in between, any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BaseDoorlockUnit.h"
#include "DoorlockOperationLock.h"
#include "EncoderSettings.h"
#include "OptionUnit.h"

namespace doorlock {

struct TEncoderSet {
  struct TEncoder {
    std::string Name;
    std::unique_ptr<TOption> Option;
    std::unique_ptr<TDoorlockOperationLock> OperationLock;
    std::unique_ptr<TBaseDoorlock> Device;  // null when there is no device
  };

  TEncoderSettings Settings;
  std::vector<TEncoder> Encoders;  // in the order of Settings.Encoders

  // The encoder a request goes to (EncoderSettings.h); null when no encoder has the name asked.
  TEncoder* Route(const std::optional<std::string>& name, std::uint32_t peer) {
    const auto index = Settings.Route(name, peer);
    return index && *index < Encoders.size() ? &Encoders[*index] : nullptr;
  }
  bool Several() const { return Encoders.size() > 1; }
};

}  // namespace doorlock
