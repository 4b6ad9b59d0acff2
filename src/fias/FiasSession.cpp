#include "FiasSession.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "FiasKeyRequests.h"
#include "FiasRecordTypes.h"

namespace fias {

namespace {

using TSteady = std::chrono::steady_clock;
using TLevel = TFiasAction::TLevel;
// How long a new link waits for the PMS's LS before sending its own.
constexpr auto GreetWait = std::chrono::seconds(3);
// How long a stop waits for the answers to key records in hand before it ends the link anyway;
// the wait for the PMS's LE after ours ends by then too.
constexpr auto StopWait = std::chrono::seconds(10);
// How long the stop's LE waits for the PMS's.
constexpr auto LeWait = std::chrono::seconds(2);
// Clock skew beyond this is warned of, at most once an hour per link.
constexpr long long SkewWarnSeconds = 300;
constexpr auto SkewWarnQuiet = std::chrono::hours(1);
// Record types the program does not handle, each counted for the log on its own up to this many;
// any further type is counted with the others.
constexpr std::size_t MaxCountedTypes = 32;

// ", N more since the last line" for a line that counts what it stands for.
std::string SinceLast(std::size_t count) {
  return "（自上次记录以来又收到 " + std::to_string(count) + " 条）";
}

std::string OverlongLine() {
  return "FIAS 收到的记录超过 " + std::to_string(MaxRecordLength) + " 字节，已丢弃";
}

std::string UnhandledLine(const std::string& type) {
  return "FIAS 记录类型 " + (type.empty() ? std::string("（其他类型）") : type) + " 不处理，已忽略";
}

}  // namespace

void CountRecord(platform::TMetrics::TCounter* records, const char* direction, std::string_view type) {
  if (!records) return;
  const auto* known = FindRecordType(type);
  records->Add({direction, known ? known->Type : std::string_view("other")});
}

std::optional<std::size_t> TFiasSession::TQuietLog::Note(TSteady::time_point now) {
  if (!Logged_) {
    Logged_ = now;
    return 0;
  }
  ++Since_;
  if (now - *Logged_ < std::chrono::minutes(1)) return std::nullopt;
  Logged_ = now;
  return std::exchange(Since_, 0);
}

TFiasSession::TFiasSession(const TFiasSettings& settings, std::string version, TWallNow wallNow)
    : Settings_(settings), Version_(version.substr(0, 10)), WallNow_(std::move(wallNow)) {}

std::vector<TFiasRecord> TFiasSession::LinkRecords() {
  std::vector<TFiasRecord> records;
  for (const auto& row : RecordTypes())
    if (!row.LinkFields.empty())
      records.push_back(TFiasRecord("LR").Add("RI", std::string(row.Type)).Add("FL", std::string(row.LinkFields)));
  return records;
}

TFiasRecord TFiasSession::Stamped(const std::string& type) const {
  const auto now = WallNow_();
  TFiasRecord record(type);
  record.Add("DA", FiasDate(now)).Add("TI", FiasTime(now));
  return record;
}

void TFiasSession::Send(TFiasActions& out, TFiasRecord record) const {
  TFiasAction action{TFiasAction::TKind::Send};
  action.Record = std::move(record);
  out.push_back(std::move(action));
}

void TFiasSession::Log(TFiasActions& out, std::string text, TLevel level) const {
  TFiasAction action{TFiasAction::TKind::Log};
  action.Level = level;
  action.Text = std::move(text);
  out.push_back(std::move(action));
}

void TFiasSession::SetState(TFiasActions& out, TLinkState state) {
  State_ = state;
  TFiasAction action{TFiasAction::TKind::State};
  action.State = state;
  out.push_back(std::move(action));
}

void TFiasSession::Close(TFiasActions& out, std::string why, bool lost) {
  TFiasAction action{TFiasAction::TKind::Close};
  action.Text = std::move(why);
  action.Lost = lost;
  action.WasUp = Closed();
  out.push_back(std::move(action));
}

bool TFiasSession::Closed() {
  GreetAt_.reset();
  LeWaitUntil_.reset();
  return std::exchange(State_, TLinkState::None) == TLinkState::Up;
}

void TFiasSession::SendDescription(TFiasActions& out) {
  TFiasRecord description = Stamped("LD");
  Send(out, description.Add("V#", Version_).Add("IF", "DL"));
  for (auto& linkRecord : LinkRecords()) Send(out, std::move(linkRecord));
  Send(out, Stamped("LA"));
  DescriptionSent_ = true;
  LaDue_ = true;
}

TFiasActions TFiasSession::Opened(TSteady::time_point now, const std::string& peer) {
  TFiasActions out;
  Peer_ = peer;
  Decoder_ = TFiasDecoder();
  DescriptionSent_ = false;
  LaDue_ = false;
  LeWaitUntil_.reset();
  GreetAt_ = now + GreetWait;
  LastHeard_ = now;
  LastRecord_.reset();
  AliveSentAt_.reset();
  SkewWarnedAt_.reset();
  SetState(out, TLinkState::Open);
  return out;
}

bool TFiasSession::Live(TSteady::time_point now) const {
  return LastRecord_ && now - *LastRecord_ < std::chrono::seconds(Settings_.LinkAliveSeconds);
}

void TFiasSession::BeginStop(TSteady::time_point now) {
  if (!StopBy_) StopBy_ = now + StopWait;
}

void TFiasSession::Decline(TFiasActions& out, const TFiasRecord& request, const char* status,
                           TTextId why) const {
  TFiasRecord answer(AnswerTypeOf(request.Type));
  const auto now = WallNow_();
  const TLinkText text = Say(why);
  answer.Add("AS", status).Add("KC", request.FieldOr("KC")).Add("WS", request.FieldOr("WS"));
  answer.Add("DA", FiasDate(now)).Add("TI", FiasTime(now)).Add("CT", text.In(Settings_.Language));
  if (Settings_.Language != TLanguage::Zh) Log(out, "FIAS 应答 CT 的中文：" + text.In(TLanguage::Zh));
  Send(out, std::move(answer));
}

void TFiasSession::CheckClock(TFiasActions& out, const TFiasRecord& record, TSteady::time_point steady) {
  const auto date = record.Field("DA");
  const auto time = record.Field("TI");
  if (!date || !time) return;
  const auto stamp = FiasDateTime(*date, *time);
  if (!stamp) return;
  const auto now = WallNow_();
  const long long skew = std::llround(
      static_cast<double>(platform::ToMilliseconds(*stamp) - platform::ToMilliseconds(now)) / 1000.0);
  Skew_->store(static_cast<double>(skew));
  if (std::llabs(skew) <= SkewWarnSeconds) return;
  if (SkewWarnedAt_ && steady - *SkewWarnedAt_ < SkewWarnQuiet) return;
  SkewWarnedAt_ = steady;
  Log(out,
      "FIAS PMS 的时钟比本机" + std::string(skew > 0 ? "快 " : "慢 ") + std::to_string(std::llabs(skew)) +
          " 秒（PMS：" + platform::DateTimeToText(*stamp) + "，本机：" + platform::DateTimeToText(now) +
          "）。时钟不准是钥匙打不开房门最常见的原因，请校准 PMS 或本机的时钟",
      TLevel::Warning);
}

void TFiasSession::LogUnhandled(TFiasActions& out, const TFiasRecord& record, TSteady::time_point now) {
  auto it = Unhandled_.find(record.Type);
  if (it == Unhandled_.end())
    it = Unhandled_.try_emplace(Unhandled_.size() < MaxCountedTypes ? record.Type : std::string()).first;
  const auto count = it->second.Note(now);
  if (!count) return;
  if (*count == 0) {
    Log(out, "FIAS 收到：" + ForLog(record.Text()));
    Log(out, UnhandledLine(it->first));
  } else {
    Log(out, UnhandledLine(it->first) + SinceLast(*count));
  }
}

TFiasActions TFiasSession::Received(std::string_view bytes, TSteady::time_point now) {
  TFiasActions out;
  for (auto& event : Decoder_.Feed(bytes)) {
    if (State_ == TLinkState::None) break;  // LE closed it: the rest of the read is not the link's
    if (event.Kind == TFiasDecoder::TEvent::TKind::Overlong) {
      if (const auto count = Overlong_.Note(now))
        Log(out, OverlongLine() + (*count > 0 ? SinceLast(*count) : std::string()), TLevel::Warning);
      continue;
    }
    auto actions = Received(TFiasRecord::Parse(event.Bytes, Settings_.Charset), now);
    out.insert(out.end(), std::make_move_iterator(actions.begin()), std::make_move_iterator(actions.end()));
  }
  return out;
}

TFiasActions TFiasSession::Received(const TFiasRecord& record, TSteady::time_point now) {
  TFiasActions out;
  if (State_ == TLinkState::None) return out;
  const bool keyRecord = TFiasKeyRequests::Handles(record.Type);
  if (keyRecord || IsRecordRole(record.Type, TRecordRole::Link))
    Log(out, "FIAS 收到：" + ForLog(record.Text()));
  else
    LogUnhandled(out, record, now);
  CountRecord(Records_, "in", record.Type);
  LastHeard_ = now;
  LastRecord_ = now;
  AliveSentAt_.reset();
  CheckClock(out, record, now);
  if (record.Type == "LE") {
    if (LeSent()) {
      Close(out, "程序停止，PMS 已答复 LE", false);
    } else {
      Send(out, Stamped("LE"));
      Close(out, "PMS 发来 LE", true);
    }
  } else if (LeSent()) {
    // Our LE has gone: only the PMS's LE is awaited, and a key record still gets its BY.
    if (keyRecord) Decline(out, record, "BY", TTextId::Stopping);
  } else if (record.Type == "LS") {
    GreetAt_.reset();
    SendDescription(out);
  } else if (record.Type == "LA") {
    GreetAt_.reset();
    // An LA that answers our LS (the greeting, the alive check) or completes the handshake after
    // our LA gets no answer; any other is the PMS's own and is answered with LA. Each side
    // answering only the other's own LA keeps the two from answering each other for ever.
    const bool answersOurs = std::exchange(LaDue_, false);
    if (!DescriptionSent_) {
      // The PMS answered our LS: it gets what an LS of its own would have had.
      SendDescription(out);
    } else if (State_ != TLinkState::Up) {
      Log(out, "FIAS 链路已建立：" + Peer_, TLevel::Notice);
      SetState(out, TLinkState::Up);
    } else if (!answersOurs) {
      Send(out, Stamped("LA"));
    }
  } else if (keyRecord) {
    if (Stopping()) {
      Decline(out, record, "BY", TTextId::Stopping);
    } else if (State_ != TLinkState::Up) {
      // Before the handshake anyone allowed to connect could ask; nothing of a guest goes out.
      if (const auto count = NotUp_.Note(now))
        Log(out,
            "FIAS " + record.Type + " 未处理：来自 " + Peer_ + " 的链路尚未完成 LS/LA 握手" +
                (*count > 0 ? SinceLast(*count) : std::string()),
            TLevel::Warning);
      Decline(out, record, "UR", TTextId::LinkNotUp);
    } else {
      TFiasAction action{TFiasAction::TKind::HandOn};
      action.Record = record;
      out.push_back(std::move(action));
    }
  }
  return out;
}

TFiasActions TFiasSession::Tick(TSteady::time_point now, std::size_t inHand) {
  TFiasActions out;
  if (State_ == TLinkState::None) return out;
  if (LeWaitUntil_) {
    if (now >= *LeWaitUntil_)
      Close(out, "程序停止，PMS " + std::to_string(LeWait.count()) + " 秒内未答复 LE", false);
    return out;
  }
  if (StopBy_ && (inHand == 0 || now >= *StopBy_)) {
    // The answers in hand have gone out on the link (or the wait is over); LE ends it once the
    // PMS answers LE, or after LeWait, within the stop's time.
    if (inHand > 0)
      Log(out, "FIAS 链路停止时仍有 " + std::to_string(inHand) + " 条钥匙记录未答复，不再等待", TLevel::Warning);
    Send(out, Stamped("LE"));
    if (now >= *StopBy_)
      Close(out, "程序停止", false);
    else
      LeWaitUntil_ = std::min(now + LeWait, *StopBy_);
    return out;
  }
  // Our greeting is an LS like the alive check's: either starts the wait for an answer, and
  // neither follows the other within LinkAliveSeconds.
  const auto period = std::chrono::seconds(Settings_.LinkAliveSeconds);
  if ((GreetAt_ && now >= *GreetAt_) || (!AliveSentAt_ && now - LastHeard_ >= period)) {
    GreetAt_.reset();
    AliveSentAt_ = now;
    LaDue_ = true;
    Send(out, Stamped("LS"));
  } else if (AliveSentAt_ && now - *AliveSentAt_ >= period) {
    Close(out, "PMS " + std::to_string(Settings_.LinkAliveSeconds * 2) + " 秒没有发来任何记录", true);
  }
  return out;
}

TSteady::time_point TFiasSession::WakeAt() const {
  if (LeWaitUntil_) return *LeWaitUntil_;
  const auto period = std::chrono::seconds(Settings_.LinkAliveSeconds);
  auto wake = AliveSentAt_ ? *AliveSentAt_ + period : LastHeard_ + period;
  if (GreetAt_) wake = std::min(wake, *GreetAt_);
  return wake;
}

TFiasActions TFiasSession::Finish() const {
  TFiasActions out;
  for (const auto& [type, quiet] : Unhandled_)
    if (quiet.Unlogged() > 0) Log(out, UnhandledLine(type) + SinceLast(quiet.Unlogged()));
  if (Overlong_.Unlogged() > 0) Log(out, OverlongLine() + SinceLast(Overlong_.Unlogged()), TLevel::Warning);
  return out;
}

}  // namespace fias
