#include "FiasKeyRequests.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "DoorlockRequestFields.h"
#include "EncoderSet.h"

namespace fias {

namespace {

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
    case doorlock::TCardStatus::Failed:
      return "RY";
  }
  return "RY";
}

std::string Unusable(const std::string& field) { return field + " 无效，本次操作未执行"; }

}  // namespace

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

std::variant<TKeyRequest, std::string> ReadKeyRequest(const TFiasRecord& record,
                                                      const TFiasSettings& settings,
                                                      const config::TSysOption& sysOption,
                                                      platform::TDateTime now) {
  TKeyRequest key;
  if (const auto count = record.Field("K#")) {
    if (count->size() != 1 || !Digits(*count) || *count == "0") return std::string("K#");
    key.Cards = (*count)[0] - '0';
  }
  const std::string type = record.FieldOr("KT", "N");
  if (type != "N" && type != "D") return std::string("KT");

  auto& card = key.Card;
  card.RegisterId = record.FieldOr("G#");
  card.RoomNo = record.FieldOr("RN");
  try {
    card.RoomNumber = doorlock::RoomNoToInt(card.RoomNo);
  } catch (const doorlock::EConvertError&) {
    return std::string("RN");
  }
  card.GuestName = record.FieldOr("GN");
  card.IsCopy = type == "D";

  // Check-in: the record's date and time, each part taken from now where the record has none.
  const std::string today = FiasDate(now);
  const auto checkIn = FiasDateTime(record.FieldOr("DA", today), record.FieldOr("TI", FiasTime(now)));
  if (!checkIn) return std::string(record.Field("DA") ? "DA/TI" : "TI");
  const auto departure = record.Field("GD");
  if (!departure) return std::string("GD");
  char checkOutTime[8];
  std::snprintf(checkOutTime, sizeof checkOutTime, "%02d%02d", settings.CheckOutHour,
                settings.CheckOutMinute);
  const auto checkOut = FiasDateTime(*departure, record.FieldOr("DT", checkOutTime));
  if (!checkOut) return std::string(record.Field("DT") ? "GD/DT" : "GD");
  // A card for a stay already over opens no door; the PMS must send the right departure.
  if (*checkOut <= now) return std::string("GD");

  card.CheckInTime = platform::IncMinute(*checkIn, -std::int64_t{sysOption.DelayMinutes});
  card.CheckOutTime = platform::IncMinute(*checkOut, std::int64_t{sysOption.DelayMinutes2});
  return key;
}

TFiasKeyRequests::TFiasKeyRequests(const TFiasSettings& settings,
                                   doorlock::TDoorlockContext& context, TSend send)
    : Settings_(settings), Context_(context), Send_(std::move(send)) {
  const auto add = [&](doorlock::TBaseDoorlock* device, doorlock::TDoorlockOperationLock* lock) {
    auto worker = std::make_unique<TWorker>();
    worker->Encoder = {device, lock};
    TWorker& w = *worker;
    worker->Thread = std::thread([&w] {
      std::unique_lock lock(w.Mutex);
      for (;;) {
        w.Wake.wait(lock, [&] { return w.Ending || !w.Jobs.empty(); });
        if (w.Jobs.empty()) return;
        auto job = std::move(w.Jobs.front());
        w.Jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
      }
    });
    Workers_.push_back(std::move(worker));
  };
  if (context.Encoders)
    for (auto& encoder : context.Encoders->Encoders) add(encoder.Device.get(), encoder.OperationLock.get());
  else
    add(context.DoorlockDevice, &context.DoorlockOperationLock);
}

TFiasKeyRequests::~TFiasKeyRequests() { Stop(); }

void TFiasKeyRequests::Stop() {
  Stopping_ = true;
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

bool TFiasKeyRequests::Handles(std::string_view type) {
  return type == "KR" || type == "KD" || type == "KZ";
}

std::variant<TFiasKeyRequests::TWorker*, std::string> TFiasKeyRequests::PickWorker(
    const TFiasRecord& request) {
  std::optional<std::string> name;
  std::string field = "KC";
  if (const auto kc = request.Field("KC"); kc && !kc->empty()) {
    name = *kc;
  } else if (const auto ws = request.Field("WS")) {
    if (const auto it = Settings_.Workstations.find(*ws); it != Settings_.Workstations.end()) {
      name = it->second;
      field = "WS";
    }
  }
  if (!name || !Context_.Encoders) return Workers_.front().get();
  const auto index = Context_.Encoders->Settings.Route(name, 0);
  if (!index || *index >= Workers_.size()) return field;
  return Workers_[*index].get();
}

void TFiasKeyRequests::Queue(TWorker& worker, std::function<void()> job) {
  {
    std::scoped_lock lock(worker.Mutex);
    ++InHand_;
    worker.Jobs.push_back([this, job = std::move(job)] {
      job();
      --InHand_;
    });
  }
  worker.Wake.notify_one();
}

TFiasRecord TFiasKeyRequests::Answer(const std::string& type, const TFiasRecord& request,
                                     const std::string& status) const {
  TFiasRecord answer(type);
  answer.Add("AS", status).Add("KC", request.FieldOr("KC")).Add("WS", request.FieldOr("WS"));
  if (type == "KA") answer.Add("G#", request.FieldOr("G#"));
  const auto now = Now();
  answer.Add("DA", FiasDate(now)).Add("TI", FiasTime(now));
  return answer;
}

void TFiasKeyRequests::Handle(const TFiasRecord& request, std::uint64_t link) {
  const auto refuse = [&](const std::string& field) {
    const std::string why = Unusable(field);
    Context_.LogFile.WriteFailure("FIAS " + request.Type + " 未执行：" + why);
    TFiasRecord answer = Answer(request.Type == "KZ" ? "KZ" : "KA", request, "UR");
    Send_(answer.Add("CT", why), link);
  };
  const auto picked = PickWorker(request);
  if (const auto* field = std::get_if<std::string>(&picked)) return refuse(*field);
  TWorker& worker = *std::get<TWorker*>(picked);

  if (request.Type == "KR") {
    auto key = ReadKeyRequest(request, Settings_, Context_.SysOption, Now());
    if (const auto* field = std::get_if<std::string>(&key)) return refuse(*field);
    Queue(worker, [this, request, key = std::get<TKeyRequest>(std::move(key)), &worker, link] {
      IssueCards(request, key, worker, link);
    });
  } else if (request.Type == "KD") {
    Queue(worker, [this, request, &worker, link] { Erase(request, worker, link); });
  } else if (request.Type == "KZ") {
    Queue(worker, [this, request, &worker, link] { Read(request, worker, link); });
  }
}

void TFiasKeyRequests::IssueCards(const TFiasRecord& request, const TKeyRequest& key,
                                  TWorker& worker, std::uint64_t link) {
  const auto stopping = [this] { return Stopping_.load(); };
  int written = 0;
  doorlock::TCardResult result;
  for (int i = 0; i < key.Cards; ++i) {
    doorlock::TCardIssueRequest card = key.Card;
    card.IsCopy = card.IsCopy || i > 0;  // the first as KT says, the rest copies of it
    result = doorlock::RunCardIssue(Context_, worker.Encoder, card, stopping);
    Context_.LogFile.Write("房间(" + card.RoomNo + (result.Success() ? ")发卡成功" : ")发卡失败"));
    if (!result.Success()) break;
    ++written;
  }
  std::string text;
  if (result.Success())
    text = key.Cards == 1 ? "发卡成功" : "已写入 " + std::to_string(written) + " 张卡";
  else if (written > 0)
    text = "已写入 " + std::to_string(written) + " 张卡（共 " + std::to_string(key.Cards) + " 张）；" + result.Why;
  else
    text = result.Why;
  TFiasRecord answer = Answer("KA", request, StatusOf(result.Status));
  Send_(answer.Add("CT", text), link);
}

void TFiasKeyRequests::Erase(const TFiasRecord& request, TWorker& worker, std::uint64_t link) {
  const auto result = doorlock::RunCardErase(Context_, worker.Encoder, [this] { return Stopping_.load(); });
  Context_.LogFile.Write(result.Success() ? "注销卡成功" : "注销卡失败");
  TFiasRecord answer = Answer("KA", request, StatusOf(result.Status));
  Send_(answer.Add("CT", result.Success() ? "注销卡成功" : result.Why), link);
}

void TFiasKeyRequests::Read(const TFiasRecord& request, TWorker& worker, std::uint64_t link) {
  const auto result = doorlock::RunCardRead(Context_, worker.Encoder, [this] { return Stopping_.load(); });
  Context_.LogFile.Write(result.Success() ? "读卡成功，卡号为：" + std::to_string(result.CardNo)
                                          : "读卡失败");
  TFiasRecord answer = Answer("KZ", request, StatusOf(result.Status));
  const auto& content = result.Content;
  if (result.Success() && (content.RoomNo != 0 || content.StartDate != 0)) {
    answer.Add("RN", std::to_string(content.RoomNo));
    if (content.StartDate != 0)
      answer.Add("GA", FiasDate(content.StartDate)).Add("GD", FiasDate(content.EndDate));
  }
  if (!result.Success()) answer.Add("CT", result.Why);
  Send_(answer, link);
}

}  // namespace fias
