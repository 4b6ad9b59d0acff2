#pragma once
// TDoorlockFrontEnd: a way in to the door-lock module besides the XML listener (the FIAS link),
// which turns its requests into calls to the card service (CardService.h) and its results into
// answers. The module holds its front ends as a list, in the order made, owns them
// and drives it from the main thread: Start once the encoders are open, BeginStop as the
// program begins to stop (no new operation starts; its operations at the encoder end by the
// locks' cut), Stop before the encoders close (its threads have ended when it returns).
#include <memory>
#include <string>
#include <vector>

#include "Liveness.h"

namespace doorlock {

class TDoorlockFrontEnd {
 public:
  virtual ~TDoorlockFrontEnd() = default;
  virtual void Start() = 0;
  // Lines for the on-screen log under the start line.
  virtual std::vector<std::string> Notes() const { return {}; }
  // A few words for the service's status line (any thread); empty for none.
  virtual std::string StatusText() const { return {}; }
  // Its threads that must never hang, for the service's watchdog (any thread may ask them).
  virtual std::vector<std::shared_ptr<platform::TLivenessCheck>> LivenessChecks() { return {}; }
  virtual void BeginStop() = 0;
  virtual void Stop() = 0;
};

}  // namespace doorlock
