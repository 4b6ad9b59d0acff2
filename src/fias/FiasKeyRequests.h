#pragma once
// TFiasKeyRequests: the key records of the FIAS link turned into the door-lock module's card
// operations (CardOperations.h), the same the XML handler runs: KR issues cards, KD erases the
// card on the encoder, KZ reads it. Each request goes to one encoder: the one its KC names,
// else the one Workstations gives its WS, else the default. A request that cannot be carried
// out (a room number that is not plain digits, a date that cannot be read, a check-out already
// past, an unknown encoder, K# out of range) is answered at once with status UR and the field
// in CT; any other goes to its encoder's worker thread, which answers once the encoder has
// finished. Requests for one encoder keep their order; for different encoders they run at once
// and may be answered out of order.
// Handle runs on the link's thread; answers go out through `send` from the workers. BeginStop
// and Stop run on the main thread; once stopping, a request still queued is answered BY without
// reaching the encoder.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "CardIssue.h"
#include "CardOperations.h"
#include "DoorlockMessageHandlerUnit.h"
#include "FiasRecord.h"
#include "FiasSettings.h"

namespace fias {

// A KR read into what the card issue takes, or the code of the field that makes it impossible.
struct TKeyRequest {
  doorlock::TCardIssueRequest Card;
  int Cards = 1;  // K#
};
std::variant<TKeyRequest, std::string> ReadKeyRequest(const TFiasRecord& record,
                                                      const TFiasSettings& settings,
                                                      const config::TSysOption& sysOption,
                                                      platform::TDateTime now);

// yymmdd and hhmmss (or hhmm; empty: midnight) as a local date-time; nullopt when unreadable.
std::optional<platform::TDateTime> FiasDateTime(std::string_view date, std::string_view time);
std::string FiasDate(platform::TDateTime value);  // yymmdd
std::string FiasTime(platform::TDateTime value);  // hhmmss

class TFiasKeyRequests {
 public:
  // An answer and the link its request came on: it goes to that link only.
  using TSend = std::function<void(const TFiasRecord&, std::uint64_t link)>;

  TFiasKeyRequests(const TFiasSettings& settings, doorlock::TDoorlockContext& context, TSend send);
  ~TFiasKeyRequests();
  TFiasKeyRequests(const TFiasKeyRequests&) = delete;
  TFiasKeyRequests& operator=(const TFiasKeyRequests&) = delete;

  // Whether `type` is a key record this handles.
  static bool Handles(std::string_view type);
  // A key record received on `link` (the link's number, never reused).
  void Handle(const TFiasRecord& request, std::uint64_t link);
  void BeginStop() { Stopping_ = true; }
  // Key records received and not answered yet (queued or at the encoder).
  std::size_t InHand() const { return InHand_.load(); }
  // Runs what is queued (each answered BY once stopping) and ends the workers.
  void Stop();

 private:
  struct TWorker {
    doorlock::TEncoderChoice Encoder;
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<std::function<void()>> Jobs;  // guarded by Mutex
    bool Ending = false;                     // guarded by Mutex
    std::thread Thread;
  };

  // The worker of the encoder the request names; the field at fault when it names none.
  std::variant<TWorker*, std::string> PickWorker(const TFiasRecord& request);
  void Queue(TWorker& worker, std::function<void()> job);
  void IssueCards(const TFiasRecord& request, const TKeyRequest& key, TWorker& worker, std::uint64_t link);
  void Erase(const TFiasRecord& request, TWorker& worker, std::uint64_t link);
  void Read(const TFiasRecord& request, TWorker& worker, std::uint64_t link);
  // An answer's fixed part: type, AS, the request's KC and WS (and G# for a KA), DA and TI.
  TFiasRecord Answer(const std::string& type, const TFiasRecord& request, const std::string& status) const;
  platform::TDateTime Now() const { return platform::Now(Context_.Clock); }

  const TFiasSettings& Settings_;
  doorlock::TDoorlockContext& Context_;
  TSend Send_;
  std::atomic<bool> Stopping_{false};
  std::atomic<std::size_t> InHand_{0};
  std::vector<std::unique_ptr<TWorker>> Workers_;  // one per encoder, in the encoders' order
};

}  // namespace fias
