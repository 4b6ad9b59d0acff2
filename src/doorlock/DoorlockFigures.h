#pragma once
// TDoorlockFigures: what the door-lock module tells the service about itself. As the encoders'
// observer (EncoderSession.h) it counts each operation by encoder, call and outcome with its
// duration, and each helper restart, into the service's figures when there are any; and it keeps
// which encoders answered their last operation, for the status line. Made by the module after
// its encoders, on the main thread; observed from connection threads; read from any thread.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "EncoderSession.h"
#include "Metrics.h"

namespace doorlock {

class TDoorlockFigures final : public TEncoderObserver {
 public:
  // `encoders` are the names of the module's encoders; `metrics` may be null.
  TDoorlockFigures(std::vector<std::string> encoders, platform::TMetrics* metrics);

  void OperationDone(std::string_view encoder, std::string_view call, std::string_view outcome,
                     std::chrono::nanoseconds took) override;
  void HelperRestarted(std::string_view encoder) override;

  // Main thread, after the encoders were opened: whether each answered.
  void SetReady(std::string_view encoder, bool ready);
  int ReadyCount() const;
  int Count() const { return static_cast<int>(Names_.size()); }

 private:
  std::atomic<bool>* ReadyOf(std::string_view encoder);

  const std::vector<std::string> Names_;
  std::unique_ptr<std::atomic<bool>[]> Ready_;
  platform::TMetrics::TCounter* Calls_ = nullptr;
  platform::TMetrics::THistogram* Durations_ = nullptr;
  platform::TMetrics::TCounter* Restarts_ = nullptr;
};

}  // namespace doorlock
