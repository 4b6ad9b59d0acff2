#pragma once
// TFiasKeyRequests: the key records of the FIAS link turned into calls to the card service
// (CardService.h), which the XML handler calls too: KR issues cards, KD erases the room's card
// on the encoder, KZ reads it. Each request goes to one encoder: the one its KC
// names (the name exactly, else without regard to case, else the same number: KC01 is encoder
// 1), else the one Workstations gives its WS, else the default; when Workstations is set, a
// request naming neither a listed workstation nor an encoder is refused, never sent to the
// default (a card at the wrong desk). A request that cannot be carried out (a room that is not
// in the room map, a date that cannot be read, a stay already over, an unknown encoder or
// workstation, K# out of range, a one-shot key) is answered at once with status UR and the
// reason in CT; any other goes to its encoder's worker thread, which answers once the encoder
// has finished. At most MaxQueued requests wait per encoder (more are answered BY at once). A
// request's time counts from its arrival: one still queued when EncoderTimeoutSeconds have
// passed is answered BY without touching the encoder. Requests for one encoder keep their
// order; for different encoders they run at once and may be answered out of order. Every CT is
// a row of FiasTexts.h in the link's Language; the card service's own words are the Chinese of a
// failure, and English names only what its status and the card on the encoder say. A field sent
// with no data (DT|, K#|, KC|) is read as left out.
//
// The card's times come from the stay, never from the record's stamp (DA/TI: the PMS's clock):
// it starts now (less DelayMinutes) when GA is today, past or absent, and at GA at CheckInTime
// for a key made before the arrival day; it ends on GD at DT (CheckOutTime without DT). The room
// key in the store is the number on the card, so RN0707 and RN707 share their recorded time.
//
// Handle runs on the link's thread; answers go out through `send` from the workers. BeginStop
// and Stop run on the main thread; once stopping, a request still queued is answered BY without
// reaching the encoder. An error that leaves a request's work is logged and ends that request
// only, never the worker or the program.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "CardService.h"
#include "FiasRecord.h"
#include "FiasSettings.h"
#include "FiasTexts.h"

namespace fias {

// A KR read into what the card issue takes.
struct TKeyRequest {
  doorlock::TCardIssueRequest Card;  // RoomNo: the number on the card, as digits; RoomShown: RN
  std::int32_t Number = 0;           // the number on the card
  std::string Room;                  // RN as the PMS sent it
  int Cards = 1;                     // K#
};
// Why a request cannot be carried out: the field at fault and the answer's text.
struct TUnusable {
  std::string Field;
  TLinkText Why;
};
std::variant<TKeyRequest, TUnusable> ReadKeyRequest(const TFiasRecord& record,
                                                    const TFiasSettings& settings,
                                                    const config::TSysOption& sysOption,
                                                    platform::TDateTime now);
// RN as the room map turns it into the number on the card; TUnusable naming RN when the text is
// no room number (empty, too long, a control character) or the map has no line for it.
std::variant<std::int32_t, TUnusable> ReadRoom(const std::string& room, const TFiasSettings& settings);

// yymmdd and hhmmss (or hhmm; empty: midnight) as a local date-time; nullopt when unreadable.
std::optional<platform::TDateTime> FiasDateTime(std::string_view date, std::string_view time);
// A departure time as FIAS writes it, "HH:MM" (also "HHMM" and "HHMMSS"), as hhmmss.
std::optional<std::string> FiasClockTime(std::string_view text);
std::string FiasDate(platform::TDateTime value);  // yymmdd
std::string FiasTime(platform::TDateTime value);  // hhmmss

class TFiasKeyRequests {
 public:
  // An answer and the link its request came on: it goes to that link only.
  using TSend = std::function<void(const TFiasRecord&, std::uint64_t link)>;
  static constexpr std::size_t MaxQueued = 64;
  // Between two keys of one K#, how often the encoder is read for the next card.
  static constexpr std::chrono::milliseconds CardChangePoll{500};

  TFiasKeyRequests(const TFiasSettings& settings, doorlock::TCardService& service, TSend send);
  ~TFiasKeyRequests();
  TFiasKeyRequests(const TFiasKeyRequests&) = delete;
  TFiasKeyRequests& operator=(const TFiasKeyRequests&) = delete;

  // Whether `type` is a key record this handles.
  static bool Handles(std::string_view type);
  // A key record received on `link` (the link's number, never reused).
  void Handle(const TFiasRecord& request, std::uint64_t link);
  void BeginStop();
  // Key records received and not answered yet (queued or at the encoder).
  std::size_t InHand() const { return InHand_.load(); }
  // Runs what is queued (each answered BY once stopping) and ends the workers.
  void Stop();

 private:
  using TSteady = std::chrono::steady_clock;
  struct TWorker {
    std::string Name;
    doorlock::TEncoderId Encoder = 0;
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<std::function<void()>> Jobs;  // guarded by Mutex
    bool Ending = false;                     // guarded by Mutex
    std::size_t Overflow = 0;                // refused for a full queue since the last line; Mutex
    std::optional<TSteady::time_point> OverflowLogged;  // guarded by Mutex
    std::thread Thread;
  };

  // The worker of the encoder the request names; why not when it names none.
  std::variant<TWorker*, TUnusable> PickWorker(const TFiasRecord& request);
  // Queues `job` for `worker`; false (and answered BY) when the queue is full.
  bool Queue(TWorker& worker, const TFiasRecord& request, std::uint64_t link,
             std::function<void(TSteady::time_point)> job);
  void IssueCards(const TFiasRecord& request, const TKeyRequest& key, TWorker& worker,
                  std::uint64_t link, TSteady::time_point deadline);
  void Erase(const TFiasRecord& request, std::int32_t number, TWorker& worker, std::uint64_t link,
             TSteady::time_point deadline);
  void Read(const TFiasRecord& request, TWorker& worker, std::uint64_t link,
            TSteady::time_point deadline);
  // An answer's fixed part: type, AS, the request's KC and WS (and G# for a KA), DA and TI.
  TFiasRecord Answer(const std::string& type, const TFiasRecord& request, const std::string& status) const;
  // Sends `answer` with CT `text` in the link's language, cut to what a PMS shows. The log keeps
  // the whole Chinese text: here, when the CT is English or cut, unless `chineseLogged`.
  void Reply(TFiasRecord answer, const TLinkText& text, std::uint64_t link, bool chineseLogged = false);
  // How a card operation that did not succeed is told: in Chinese the card service's own words,
  // in English the row its status and the card on the encoder stand for.
  TLinkText Outcome(const doorlock::TCardResult& result) const;
  // The RN a PMS knows for a card's number: the room map's, else the one the last KR for that
  // number sent (leading zeros kept), else the number's digits.
  std::string RoomText(std::int64_t number) const;
  // The worker's call to the card service, for a request whose time is up at `deadline`.
  doorlock::TCardCall Call(const TWorker& worker, TSteady::time_point deadline) const;
  // Waits `poll` unless the stop comes first; whether it came.
  bool WaitUnlessStopping(std::chrono::milliseconds poll);
  platform::TDateTime Now() const { return Service_.Now(); }

  const TFiasSettings& Settings_;
  doorlock::TCardService& Service_;
  TSend Send_;
  std::atomic<bool> Stopping_{false};
  std::mutex StopMutex_;  // for a wait between two keys to end at the stop
  std::condition_variable StopWake_;
  std::atomic<std::size_t> InHand_{0};
  std::vector<std::unique_ptr<TWorker>> Workers_;  // one per encoder, in the encoders' order
  mutable std::mutex RoomsMutex_;
  std::map<std::int64_t, std::string> LastRooms_;  // number to RN of the last KR; RoomsMutex_
};

}  // namespace fias
