// The FIAS link's record state machine fed any bytes on a link that is up, cut into reads of
// any size, with the key records it hands on run on a device that counts the cards it writes.
// The oracles: how the stream is cut never changes which records come out nor what the session
// does with them; no record is longer than the limit or holds STX or ETX; every key record up to
// the PMS's LE is answered exactly once (by the session, or by the key requests it hands it to);
// and no card is written without an answer sent after it.
//
// Input: one byte of read size (1 + the byte), one byte of character set (UTF-8, GBK, Latin-1
// by its value modulo 3), then the stream.
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "BaseDoorlockUnit.h"
#include "CardService.h"
#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockOperationLock.h"
#include "DoorlockRecordManagerUnit.h"
#include "FiasKeyRequests.h"
#include "FiasRecord.h"
#include "FiasSession.h"
#include "FuzzSupport.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"

namespace {

// Writes every card it is asked for, and counts them.
class TCountingDevice final : public doorlock::TBaseDoorlock {
 public:
  bool IssueCard(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&, doorlock::TDateTime, doorlock::TDateTime, doorlock::TDateTime,
                 doorlock::TDateTime, bool, std::int64_t& CardNo) override {
    CardNo = ++Written;
    return true;
  }
  bool ReadCard(std::int64_t& CardNo) override {
    CardNo = Written;
    return Written > 0;
  }
  bool EraseCard() override { return true; }
  std::atomic<std::int64_t> Written{0};
};

struct TWorld {
  TWorld(int& argc, char** argv) : Application(argc, argv) {}
  QCoreApplication Application;  // the store's database driver is a plugin
  fuzzsupport::TScratchDir Dir;
  config::TSysOption SysOption{Dir / "Option.ini"};
  config::TLogFile LogFile{Dir / "fuzz.LOG", SysOption};
  // No database: records are off, and the card issue only holds the room.
  doorlock::TDoorlockRecordManager Store{
      doorlock::TDatabaseSettings::Load(Dir / "Option.ini", Dir.Path()), LogFile};
  doorlock::TDoorlockOperationLock DoorlockOperationLock{std::chrono::seconds(15)};
  TCountingDevice Device;
  std::atomic<bool> KeepConnection{false};
  doorlock::TCardService Service{SysOption, LogFile,        Store,
                                     &Device,   DoorlockOperationLock, KeepConnection,
                                     platform::SystemClock()};
  fias::TFiasSettings Settings;
  int Runs = 0;
};

std::unique_ptr<TWorld>& World() {
  static std::unique_ptr<TWorld> world;
  return world;
}

std::vector<std::string> Decode(std::string_view stream, size_t readSize) {
  fias::TFiasDecoder decoder;
  std::vector<std::string> records;
  for (size_t at = 0; at < stream.size(); at += readSize)
    for (auto& event : decoder.Feed(stream.substr(at, readSize)))
      records.push_back(event.Kind == fias::TFiasDecoder::TEvent::TKind::Record ? event.Bytes
                                                                                : "\x02overlong");
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  World() = std::make_unique<TWorld>(*argc, *argv);
  World()->SysOption.WriteLog = false;
  World()->SysOption.UseNativeDoorlockDb = false;
  World()->SysOption.SaveDoorlockRecord = false;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TWorld& w = *World();
  const size_t readSize = 1 + data[0];
  const auto charset = static_cast<fias::TFiasCharset>(data[1] % 3);
  const std::string_view stream = fuzzsupport::AsText(data + 2, size - 2);

  const auto records = Decode(stream, readSize);
  if (records != Decode(stream, stream.size() + 1)) fuzzsupport::Broken("the reads' sizes changed the records");
  for (const auto& bytes : records) {
    if (bytes == "\x02overlong") continue;
    if (bytes.size() > fias::MaxRecordLength) fuzzsupport::Broken("a record past the limit");
    if (bytes.find_first_of("\x02\x03") != std::string::npos) fuzzsupport::Broken("STX or ETX in a record");
  }

  // Up to the PMS's LE, which ends the link: what follows is not the link's.
  size_t asked = 0;
  bool ended = false;
  for (const auto& bytes : records) {
    if (bytes == "\x02overlong") continue;
    const auto record = fias::TFiasRecord::Parse(bytes, charset);
    (void)record.Frame(charset);
    ended = ended || record.Type == "LE";
    if (!ended && fias::TFiasKeyRequests::Handles(record.Type)) ++asked;
  }

  w.Settings.Charset = charset;
  w.Settings.Language = charset == fias::TFiasCharset::Latin1 ? fias::TLanguage::En : fias::TLanguage::Zh;
  const auto now = std::chrono::steady_clock::now();
  const auto wallNow = [] { return 46000.5; };
  // Everything the session did but hand key records on, as text, to compare two cuttings.
  const auto run = [&](size_t size, const std::function<void(const fias::TFiasRecord&)>& handOn,
                       size_t& declined) {
    fias::TFiasSession session(w.Settings, "fuzz", wallNow);
    // The link is up before the stream, so that its key records reach the key requests.
    session.Opened(now, "127.0.0.1");
    session.Received(fias::TFiasRecord("LS"), now);
    session.Received(fias::TFiasRecord("LA"), now);
    std::string trace;
    for (size_t at = 0; at < stream.size(); at += size)
      for (const auto& action : session.Received(stream.substr(at, size), now)) {
        trace += std::to_string(static_cast<int>(action.Kind)) + action.Text + action.Record.Text() + "\n";
        if (action.Kind == fias::TFiasAction::TKind::HandOn) handOn(action.Record);
        if (action.Kind == fias::TFiasAction::TKind::Send && action.Record.Field("AS")) ++declined;
      }
    for (const auto& action : session.Finish()) trace += action.Text + "\n";
    return trace;
  };
  size_t wholeDeclined = 0;
  const std::string whole = run(stream.size() + 1, [](const fias::TFiasRecord&) {}, wholeDeclined);

  std::mutex mutex;
  size_t answers = 0;
  std::int64_t writtenAtLastAnswer = 0;
  const std::int64_t writtenBefore = w.Device.Written;
  {
    fias::TFiasKeyRequests requests(w.Settings, w.Service, [&](const fias::TFiasRecord&, std::uint64_t) {
      std::scoped_lock lock(mutex);
      ++answers;
      writtenAtLastAnswer = w.Device.Written;
    });
    size_t declined = 0;
    const std::string cut = run(readSize, [&](const fias::TFiasRecord& record) { requests.Handle(record, 1); }, declined);
    if (cut != whole) fuzzsupport::Broken("the reads' sizes changed what the session did");
    requests.Stop();
    answers += declined;
  }
  if (answers != asked)
    fuzzsupport::Broken(std::to_string(asked) + " key records, " + std::to_string(answers) + " answers");
  if (w.Device.Written != writtenBefore && writtenAtLastAnswer != w.Device.Written)
    fuzzsupport::Broken("a card was written after the last answer");
  return 0;
}
