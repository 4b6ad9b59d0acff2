/*
 * Turns what the encoders report into metrics and one ready flag per encoder. A report finds its
 * flag by the encoder's name, and the ready count is summed from the flags whenever it is asked
 * for. Names and array size stay fixed after construction and the flags are atomic, so threads
 * share them without a lock.
 */
#include "DoorlockFigures.h"

namespace doorlock {

// Names_ is declared before Ready_, so it is already filled when its size is taken; the flags
// start false.
TDoorlockFigures::TDoorlockFigures(std::vector<std::string> encoders, platform::TMetrics* metrics)
    : Names_(std::move(encoders)), Ready_(std::make_unique<std::atomic<bool>[]>(Names_.size())) {
  // Without metrics the pointers stay null, and later reports move only the flags.
  if (!metrics) return;
  Calls_ = &metrics->Counter("doorlock_encoder_calls_total",
                             "Encoder operations by encoder, call and outcome.",
                             {"encoder", "call", "outcome"});
  Durations_ = &metrics->Histogram("doorlock_encoder_call_duration_seconds",
                                   "How long encoder operations took, in seconds.",
                                   {"encoder", "call"});
  Restarts_ = &metrics->Counter("doorlock_encoder_helper_restarts_total",
                                "Encoder helper processes started again after one had ended.",
                                {"encoder"});
  // The callback holds this object's address, so the object must outlive its use.
  metrics->Gauge("doorlock_encoders_ready", "Encoders that answered their last operation.",
                 [this] { return static_cast<double>(ReadyCount()); });
  metrics->Gauge("doorlock_encoders_configured", "Encoders in the settings.",
                 [this] { return static_cast<double>(Count()); });
}

void TDoorlockFigures::OperationDone(std::string_view encoder, std::string_view call,
                                     std::string_view outcome, std::chrono::nanoseconds took) {
  // The encoder answered, whatever it said: it is there. A helper that failed is not, until an
  // operation gets through again.
  if (auto* ready = ReadyOf(encoder)) *ready = outcome == "ok" || outcome == "refused";
  // A name outside Names_ is still counted, though it has no flag.
  if (Calls_) Calls_->Add({encoder, call, outcome});
  if (Durations_) Durations_->Observe({encoder, call}, took);
}

void TDoorlockFigures::HelperRestarted(std::string_view encoder) {
  if (Restarts_) Restarts_->Add({encoder});
}

void TDoorlockFigures::SetReady(std::string_view encoder, bool ready) {
  if (auto* flag = ReadyOf(encoder)) *flag = ready;
}

int TDoorlockFigures::ReadyCount() const {
  int ready = 0;
  for (size_t i = 0; i < Names_.size(); ++i) ready += Ready_[i].load() ? 1 : 0;
  return ready;
}

// Matches exactly, first entry wins: with names "1" and "1", ReadyCount reaches at most 1 while
// Count is 2.
std::atomic<bool>* TDoorlockFigures::ReadyOf(std::string_view encoder) {
  for (size_t i = 0; i < Names_.size(); ++i)
    if (Names_[i] == encoder) return &Ready_[i];
  return nullptr;
}

}  // namespace doorlock
