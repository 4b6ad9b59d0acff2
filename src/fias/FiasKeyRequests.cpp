/*
 * Checks key requests that arrive as FIAS records, carries them out on the card encoders and sends
 * the answers. Handle refuses what it can judge at once, picks a worker and queues a job; each
 * encoder has one worker thread, so its jobs run one at a time in the order they were queued. A
 * job calls the card service and replies through Send_ from the worker's thread. Workers share the
 * remembered room names under RoomsMutex_ and the Stopping_ flag; stopping lets the queues run
 * empty before the threads are joined.
 */
#include "FiasKeyRequests.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "DoorlockRequestFields.h"
#include "FiasRecordTypes.h"

namespace fias {

namespace {

// Empty text passes, so callers check the length as well. The unsigned char keeps bytes above 0x7F
// from reaching isdigit as negative values, which it does not allow.
bool Digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}
int Two(std::string_view text, size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

const char* StatusOf(doorlock::TCardStatus status) {
  switch (status) {
    case doorlock::TCardStatus::Done:
      return "OK";
    case doorlock::TCardStatus::Busy:
      return "BY";
    case doorlock::TCardStatus::Refused:
      return "UR";
    case doorlock::TCardStatus::Failed:
      return "RY";
  }
  return "RY";
}

TUnusable Bad(const std::string& field) { return {field, Say(TTextId::FieldInvalid, {field})}; }

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    // Where char is signed, bytes of UTF-8 text above 0x7F are negative and would otherwise count
    // as below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

// A field echoed in an answer, its control characters (of a request refused for them) as "?".
std::string Echo(std::string text) {
  for (char& ch : text)
    if (HasControl(std::string_view(&ch, 1))) ch = '?';
  return text;
}

// Characters of UTF-8 text; nullopt when the text holds a control character or is no UTF-8.
std::optional<size_t> PrintableCharacters(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    // The lead byte tells the sequence length: 0xE6 >> 4 is 14, so three bytes. A stray
    // continuation byte such as 0x80 matches none and gives 0.
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Stops a sequence cut off at the end before the loop below reads past the text.
    if (length == 0 || i + length > text.size()) return std::nullopt;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::nullopt;
    i += length;
  }
  return count;
}

// Whole days since 1899-12-30, the date part of a date-time.
long long Day(platform::TDateTime value) { return static_cast<long long>(std::floor(value)); }

}  // namespace

// "240501" with "1400" is 1 May 2024, 14:00:00; an empty time means midnight. Only digits and
// lengths are checked here, and a month 13 is left for TryEncodeDateTime to judge.
std::optional<platform::TDateTime> FiasDateTime(std::string_view date, std::string_view time) {
  if (date.size() != 6 || !Digits(date)) return std::nullopt;
  if (!(time.empty() || time.size() == 4 || time.size() == 6) || !Digits(time)) return std::nullopt;
  platform::TDateTimeParts parts;
  parts.Year = 2000 + Two(date, 0);
  parts.Month = Two(date, 2);
  parts.Day = Two(date, 4);
  parts.Hour = parts.Minute = parts.Second = 0;
  if (!time.empty()) {
    parts.Hour = Two(time, 0);
    parts.Minute = Two(time, 2);
    if (time.size() == 6) parts.Second = Two(time, 4);
  }
  return platform::TryEncodeDateTime(parts);
}

std::optional<std::string> FiasClockTime(std::string_view text) {
  std::string digits(text);
  // "14:30" becomes "1430" here and "143000" below; a time with seconds must come without colons.
  if (digits.size() == 5 && digits[2] == ':') digits.erase(2, 1);
  if (!(digits.size() == 4 || digits.size() == 6) || !Digits(digits)) return std::nullopt;
  if (digits.size() == 4) digits += "00";
  if (Two(digits, 0) > 23 || Two(digits, 2) > 59 || Two(digits, 4) > 59) return std::nullopt;
  return digits;
}

std::string FiasDate(platform::TDateTime value) {
  const auto parts = platform::DecodeDateTime(value);
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", parts.Year % 100, parts.Month, parts.Day);
  return text;
}

std::string FiasTime(platform::TDateTime value) {
  const auto parts = platform::DecodeDateTime(value);
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", parts.Hour, parts.Minute, parts.Second);
  return text;
}

std::variant<std::int32_t, TUnusable> ReadRoom(const std::string& room, const TFiasSettings& settings) {
  const auto length = PrintableCharacters(room);
  // The limit counts characters, not bytes: a three-byte character and one digit make 2.
  if (!length || *length == 0 || *length > static_cast<size_t>(settings.MaxRoomLength)) return Bad("RN");
  if (const auto number = settings.Rooms.Number(room)) return *number;
  return TUnusable{"RN", Say(TTextId::RoomNotInMap, {room})};
}

std::variant<TKeyRequest, TUnusable> ReadKeyRequest(const TFiasRecord& record,
                                                    const TFiasSettings& settings,
                                                    const config::TSysOption& sysOption,
                                                    platform::TDateTime now) {
  TKeyRequest key;
  if (const auto count = record.Field("K#")) {
    // One digit from 1 to 9; without K# the count stays at TKeyRequest's own default.
    if (count->size() != 1 || !Digits(*count) || *count == "0") return Bad("K#");
    key.Cards = (*count)[0] - '0';
  }
  const std::string type = record.FieldOr("KT", "N");
  if (type == "O") return TUnusable{"KT", Say(TTextId::OneShotKey)};
  if (type != "N" && type != "D") return Bad("KT");

  auto& card = key.Card;
  key.Room = record.FieldOr("RN");
  const auto number = ReadRoom(key.Room, settings);
  if (const auto* why = std::get_if<TUnusable>(&number)) return *why;
  key.Number = std::get<std::int32_t>(number);
  card.RoomNo = std::to_string(key.Number);
  card.RoomShown = key.Room;
  card.RegisterId = record.FieldOr("G#");
  card.GuestName = record.FieldOr("GN");
  card.IsCopy = type == "D";
  card.CopyNeedsRecord = card.IsCopy;

  // The start: now, or for a key made before the arrival day, the arrival at CheckInTime.
  platform::TDateTime start = now;
  bool advance = false;
  if (const auto arrival = record.Field("GA")) {
    const auto day = FiasDateTime(*arrival, "");
    if (!day) return Bad("GA");
    // Whole days are compared, so an arrival today or earlier starts now. At 09:00 on 1 May, GA
    // 240503 with check-in at 14:00 starts on 3 May, 14:00.
    if (Day(*day) > Day(now)) {
      char checkIn[8];
      std::snprintf(checkIn, sizeof checkIn, "%02d%02d", settings.CheckInHour, settings.CheckInMinute);
      // The date was read just above, so the dereference rests on CheckInHour and CheckInMinute
      // being a real time of day.
      start = *FiasDateTime(*arrival, checkIn);
      advance = true;
    }
  }
  // A duplicate without GD ends when the reservation's key ends (the card issue takes it from
  // the key ledger).
  const auto departure = record.Field("GD");
  if (!departure && card.IsCopy) {
    card.CheckInTime = start;
    doorlock::ShiftStay(sysOption, card);
    // Set after ShiftStay, so that call cannot leave another end in the card; 0 stands for none
    // given.
    card.CheckOutTime = 0;
    return key;
  }
  if (!departure) return Bad("GD");
  std::string checkOutTime;
  if (const auto time = record.Field("DT")) {
    const auto read = FiasClockTime(*time);
    if (!read) return Bad("DT");
    checkOutTime = *read;
  } else {
    char text[8];
    std::snprintf(text, sizeof text, "%02d%02d00", settings.CheckOutHour, settings.CheckOutMinute);
    checkOutTime = text;
  }
  const auto checkOut = FiasDateTime(*departure, checkOutTime);
  if (!checkOut) return Bad("GD");
  // A card for a stay already over, or ending before it starts, opens no door: the PMS must
  // send the right departure.
  if (*checkOut <= now || *checkOut <= start)
    return TUnusable{"GD",
                     Say(TTextId::DepartureTooEarly, {FiasDate(*checkOut), FiasTime(*checkOut).substr(0, 4)})};

  // DelayMinutes allows for a lock's clock a little behind this machine's, from now; a key made
  // before the arrival day starts at the check-in time exactly, the room's times kept or not.
  card.CheckInTime = start;
  if (advance) card.StartNotBefore = start;
  card.CheckOutTime = *checkOut;
  doorlock::ShiftStay(sysOption, card);
  return key;
}

TFiasKeyRequests::TFiasKeyRequests(const TFiasSettings& settings, doorlock::TCardService& service,
                                   TSend send)
    : Settings_(settings), Service_(service), Send_(std::move(send)) {
  // Workers are made in the order of encoder ids, so PickWorker can use an id as the index into
  // Workers_.
  for (doorlock::TEncoderId encoder = 0; encoder < service.EncoderCount(); ++encoder) {
    auto worker = std::make_unique<TWorker>();
    worker->Name = service.EncoderName(encoder);
    worker->Encoder = encoder;
    // The thread refers to the worker itself, which stays at its heap address when the unique_ptr
    // moves into Workers_.
    TWorker& w = *worker;
    worker->Thread = std::thread([&w] {
      std::unique_lock lock(w.Mutex);
      for (;;) {
        // Ending alone does not end the thread: it returns only once the queue is empty, so jobs
        // accepted earlier still run and can answer.
        w.Wake.wait(lock, [&] { return w.Ending || !w.Jobs.empty(); });
        if (w.Jobs.empty()) return;
        auto job = std::move(w.Jobs.front());
        w.Jobs.pop_front();
        // Released while the job runs, since a card operation may take long and Queue needs this
        // mutex to add or refuse requests.
        lock.unlock();
        job();
        lock.lock();
      }
    });
    Workers_.push_back(std::move(worker));
  }
}

TFiasKeyRequests::~TFiasKeyRequests() { Stop(); }

void TFiasKeyRequests::BeginStop() {
  {
    // The mutex is needed although Stopping_ can be read without it: otherwise the flag could
    // change between a waiter's test and its sleep, and the wake-up would be lost.
    std::scoped_lock lock(StopMutex_);
    Stopping_ = true;
  }
  StopWake_.notify_all();  // a worker waiting between two keys
}

void TFiasKeyRequests::Stop() {
  // The flag is set first, so jobs still queued see the stop through the Stop function that Call
  // gives them. Every worker is then told to end before one is joined, so they wind down side by
  // side.
  BeginStop();
  for (auto& worker : Workers_) {
    {
      std::scoped_lock lock(worker->Mutex);
      worker->Ending = true;
    }
    worker->Wake.notify_all();
  }
  for (auto& worker : Workers_)
    if (worker->Thread.joinable()) worker->Thread.join();
}

bool TFiasKeyRequests::Handles(std::string_view type) { return IsRecordRole(type, TRecordRole::KeyRequest); }

// KC decides when present, and a wrong name there is refused, not replaced by WS. Without a
// workstation table the first encoder serves every request that has no KC; otherwise WS leads to
// an encoder name and that to a worker.
std::variant<TFiasKeyRequests::TWorker*, TUnusable> TFiasKeyRequests::PickWorker(
    const TFiasRecord& request) {
  const auto byName = [&](const std::string& name) -> TWorker* {
    const auto encoder = Service_.Named(name);
    return encoder ? Workers_.at(*encoder).get() : nullptr;
  };
  if (const auto kc = request.Field("KC")) {
    // A program with one encoder and no names has nothing to choose: KC names the default.
    if (auto* worker = byName(*kc)) return worker;
    return TUnusable{"KC", Say(TTextId::UnknownEncoder, {*kc})};
  }
  if (Settings_.Workstations.empty()) return Workers_.front().get();
  const auto ws = request.Field("WS");
  if (!ws) return TUnusable{"WS", Say(TTextId::NoWorkstation)};
  const auto name = Settings_.WorkstationEncoder(*ws);
  if (!name) return TUnusable{"WS", Say(TTextId::WorkstationNotSet, {*ws})};
  if (auto* worker = byName(*name)) return worker;
  return TUnusable{"WS", Say(TTextId::WorkstationWithoutEncoder, {*ws})};
}

doorlock::TCardCall TFiasKeyRequests::Call(const TWorker& worker, TSteady::time_point deadline) const {
  doorlock::TCardCall call;
  call.Encoder = worker.Encoder;
  // Read afresh at each check, so a stop can also reach a card operation already under way.
  call.Stop = [this] { return Stopping_.load(); };
  call.Deadline = deadline;
  return call;
}

// True means a stop came, false that the pause ran out. BeginStop ends the wait early.
bool TFiasKeyRequests::WaitUnlessStopping(std::chrono::milliseconds poll) {
  std::unique_lock lock(StopMutex_);
  return StopWake_.wait_for(lock, poll, [this] { return Stopping_.load(); });
}

bool TFiasKeyRequests::Queue(TWorker& worker, const TFiasRecord& request, std::uint64_t link,
                             std::function<void(TSteady::time_point)> job) {
  const auto arrival = TSteady::now();
  // Fixed when the request arrives, so time spent in the queue counts against it.
  const auto deadline = Service_.DeadlineFromNow(worker.Encoder);
  std::optional<std::string> overflowLine;
  {
    std::scoped_lock lock(worker.Mutex);
    if (worker.Jobs.size() >= MaxQueued) {
      ++worker.Overflow;
      // The first refusal is logged at once, later ones at most once a minute with the count since
      // the last line: 30 silent refusals and then one after the minute give 31. Each of them is
      // still answered BY.
      if (!worker.OverflowLogged || arrival - *worker.OverflowLogged >= std::chrono::minutes(1)) {
        overflowLine = "FIAS：编码器" + (worker.Name.empty() ? "" : "“" + worker.Name + "”") +
                       "已有 " + std::to_string(MaxQueued) + " 个请求在等待，" +
                       std::to_string(worker.Overflow) + " 个请求已答复 BY（忙）";
        worker.OverflowLogged = arrival;
        worker.Overflow = 0;
      }
    } else {
      // Raised before the job can start and lowered after it ends, even when it throws, so InHand_
      // counts queued and running requests.
      ++InHand_;
      worker.Jobs.push_back([this, job = std::move(job), deadline, type = request.Type] {
        // A fault in one request ends that request only: the worker and the program go on.
        try {
          job(deadline);
        } catch (const std::exception& e) {
          Service_.LogFile().WriteFailure("FIAS " + type + " 处理出错：" + e.what());
        } catch (...) {
          Service_.LogFile().WriteFailure("FIAS " + type + " 处理出错");
        }
        --InHand_;
      });
      worker.Wake.notify_one();
      return true;
    }
  }
  if (overflowLine) Service_.LogFile().WriteFailure(*overflowLine);
  Reply(Answer(AnswerTypeOf(request.Type), request, "BY"), Say(TTextId::QueueFull), link);
  return false;
}

TFiasRecord TFiasKeyRequests::Answer(const std::string& type, const TFiasRecord& request,
                                     const std::string& status) const {
  TFiasRecord answer(type);
  answer.Add("AS", status).Add("KC", Echo(request.FieldOr("KC"))).Add("WS", Echo(request.FieldOr("WS")));
  if (type == "KA") answer.Add("G#", Echo(request.FieldOr("G#")));
  // One reading serves both fields, so DA and TI cannot fall on different sides of midnight.
  const auto now = Now();
  answer.Add("DA", FiasDate(now)).Add("TI", FiasTime(now));
  return answer;
}

void TFiasKeyRequests::Reply(TFiasRecord answer, const TLinkText& text, std::uint64_t link,
                             bool chineseLogged) {
  const std::string chinese = text.In(TLanguage::Zh);
  const std::string shown = ClipClearText(text.In(Settings_.Language));
  // The log keeps the full Chinese text: beside an answer in another language, or when the Chinese
  // answer was clipped. Callers that have logged it themselves pass chineseLogged as true.
  if (!chineseLogged) {
    if (Settings_.Language != TLanguage::Zh)
      Service_.LogFile().Write("FIAS 应答 CT 的中文：" + chinese);
    else if (shown != chinese)
      Service_.LogFile().Write("FIAS 应答 CT 已截短，全文：" + chinese);
  }
  Send_(answer.Add("CT", shown), link);
}

TLinkText TFiasKeyRequests::Outcome(const doorlock::TCardResult& result) const {
  using doorlock::TCardStatus;
  TTextId id = TTextId::EncoderFailed;
  switch (result.Status) {
    case TCardStatus::Busy:
      id = Stopping_ ? TTextId::Stopping : TTextId::EncoderBusy;
      break;
    case TCardStatus::Refused:
      id = TTextId::NoKeyRecorded;
      break;
    case TCardStatus::Failed:
      id = result.Card == doorlock::TCardOnEncoder::None    ? TTextId::NoCard
           : result.Card == doorlock::TCardOnEncoder::Blank ? TTextId::BlankCard
                                                            : TTextId::EncoderFailed;
      break;
    case TCardStatus::Done:
      break;
  }
  TLinkText text = Say(id);
  text.Own = result.Why;
  return text;
}

std::string TFiasKeyRequests::RoomText(std::int64_t number) const {
  // The card's number has 64 bits; without this test the cast could turn a large one into another
  // room's number.
  if (number >= 0 && number <= INT32_MAX)
    if (auto room = Settings_.Rooms.Room(static_cast<std::int32_t>(number))) return *room;
  // Next come the names remembered from keys made, which the workers of several encoders share,
  // hence the lock; last the bare number.
  std::scoped_lock lock(RoomsMutex_);
  if (const auto it = LastRooms_.find(number); it != LastRooms_.end()) return it->second;
  return std::to_string(number);
}

void TFiasKeyRequests::Handle(const TFiasRecord& request, std::uint64_t link) {
  const std::string answerType = AnswerTypeOf(request.Type);
  const auto refuse = [&](const TUnusable& why) {
    Service_.LogFile().WriteFailure("FIAS " + request.Type + " 未执行：" + why.Why.In(TLanguage::Zh));
    Reply(Answer(answerType, request, "UR"), why.Why, link, true);
  };
  // A control character in any field (a line break in a guest's name, a NUL in a reservation)
  // would reach the log, the store and the card as it is: the request is refused, naming the field.
  for (const auto& [code, value] : request.Fields)
    if (HasControl(code) || HasControl(value)) return refuse(Bad(Echo(code)));
  const auto picked = PickWorker(request);
  if (const auto* why = std::get_if<TUnusable>(&picked)) return refuse(*why);
  TWorker& worker = *std::get<TWorker*>(picked);

  if (request.Type == "KR") {
    // Read before queueing, so a request with bad fields is refused at once and takes no place in
    // the queue.
    auto key = ReadKeyRequest(request, Settings_, Service_.SysOption(), Now());
    if (const auto* why = std::get_if<TUnusable>(&key)) return refuse(*why);
    // The job outlives this call, so it holds copies of the request and key; the worker reference
    // stays good because Workers_ keeps its workers until the destructor. Queue's result can be
    // dropped, as it has answered BY itself.
    Queue(worker, request, link,
          [this, request, key = std::get<TKeyRequest>(std::move(key)), &worker, link](auto deadline) {
            IssueCards(request, key, worker, link, deadline);
          });
  } else if (request.Type == "KD") {
    const auto number = ReadRoom(request.FieldOr("RN"), Settings_);
    if (const auto* why = std::get_if<TUnusable>(&number)) return refuse(*why);
    Queue(worker, request, link, [this, request, room = std::get<std::int32_t>(number), &worker, link](auto deadline) {
      Erase(request, room, worker, link, deadline);
    });
  } else if (request.Type == "KZ") {
    Queue(worker, request, link,
          [this, request, &worker, link](auto deadline) { Read(request, worker, link, deadline); });
  }
}

void TFiasKeyRequests::IssueCards(const TFiasRecord& request, const TKeyRequest& key,
                                  TWorker& worker, std::uint64_t link, TSteady::time_point deadline) {
  const auto several = Service_.IssueSeveral(Call(worker, deadline), key.Card, key.Cards, CardChangePoll,
                                             [this](auto poll) { return WaitUnlessStopping(poll); });
  // One written key is enough to remember how the PMS names this number, for RoomText to use in
  // later answers.
  if (several.Written > 0) {
    std::scoped_lock lock(RoomsMutex_);
    LastRooms_[key.Number] = key.Room;
  }
  const auto answer = [&](doorlock::TCardStatus status, const TLinkText& text) {
    Reply(Answer("KA", request, StatusOf(status)), text, link);
  };
  const auto count = [](int n) { return std::to_string(n); };
  if (several.Written == key.Cards)
    return answer(doorlock::TCardStatus::Done,
                  key.Cards == 1 ? Say(TTextId::KeyMade) : Say(TTextId::KeysMade, {count(several.Written)}));
  // With nothing written the status comes from the last attempt, and the series' own reason, when
  // there is one, replaces that attempt's.
  if (several.Written == 0) {
    TLinkText text = Outcome(several.Last);
    if (!several.Why.empty()) text.Own = several.Why;
    return answer(several.Last.Status, text);
  }
  // Two keys written of three answer RY with both counts, although two cards now exist.
  answer(doorlock::TCardStatus::Failed,
         Say(TTextId::KeysMadePartly, {count(several.Written), count(key.Cards), several.Why}));
}

void TFiasKeyRequests::Erase(const TFiasRecord& request, std::int32_t number, TWorker& worker,
                             std::uint64_t link, TSteady::time_point deadline) {
  const auto answer = [&](doorlock::TCardStatus status, const TLinkText& text) {
    // The Chinese text is logged here with the room, so Reply is told not to log it again.
    Service_.LogFile().Write("FIAS KD 房间(" + request.FieldOr("RN") + ")：" + text.In(TLanguage::Zh));
    Reply(Answer("KA", request, StatusOf(status)), text, link, true);
  };
  using TWhat = doorlock::TCardService::TKeyErase::TWhat;
  const auto erase = Service_.EraseKeyOf(Call(worker, deadline), number, request.FieldOr("G#"));
  const auto owners = [&] {
    std::string list;
    for (const auto& owner : erase.Owners) list += (list.empty() ? "" : "、") + owner;
    return list;
  };
  // A missing or blank card answers OK, since there is no key to erase. A key of another room or
  // reservation, or an unclear one, answers RY.
  switch (erase.What) {
    case TWhat::Erased:
      return answer(doorlock::TCardStatus::Done, Say(TTextId::KeyErased));
    case TWhat::NoCard:
      return answer(doorlock::TCardStatus::Done, Say(TTextId::NoCardToErase));
    case TWhat::BlankCard:
      return answer(doorlock::TCardStatus::Done, Say(TTextId::BlankCardToErase));
    case TWhat::OtherRoom:
      return answer(doorlock::TCardStatus::Failed,
                    Say(TTextId::OtherRoomsKey, {RoomText(erase.Result.Content.RoomNo)}));
    case TWhat::OtherReservation:
      return answer(doorlock::TCardStatus::Failed, Say(TTextId::OtherReservationsKey, {owners()}));
    case TWhat::Unclear:
      return answer(doorlock::TCardStatus::Failed, Say(TTextId::UnclearReservation, {owners()}));
    case TWhat::NotDone:
      break;
  }
  answer(erase.Result.Status, Outcome(erase.Result));
}

void TFiasKeyRequests::Read(const TFiasRecord& request, TWorker& worker, std::uint64_t link,
                            TSteady::time_point deadline) {
  const auto result = Service_.Read(Call(worker, deadline));
  TFiasRecord answer = Answer("KZ", request, StatusOf(result.Status));
  // A successful read with room 0 and no start date answers OK without RN and GD.
  const auto& content = result.Content;
  // Only KZ's own fields: the card's first day has none (GA is the guest's arrival).
  if (result.Success() && (content.RoomNo != 0 || content.StartDate != 0)) {
    answer.Add("RN", RoomText(content.RoomNo));
    // StartDate also tells whether EndDate holds a day, as the T307V9 device fills in both
    // together or neither.
    if (content.StartDate != 0) answer.Add("GD", FiasDate(content.EndDate));
  }
  if (result.Success()) return Send_(answer, link);
  Reply(std::move(answer), Outcome(result), link);
}

}  // namespace fias
