// The door-lock request handler fed any text, with the stand-in encoder and a SQLite store in a
// scratch folder. The oracle: a card written on the encoder means an answer was given that
// carries that card's number, and an answer that says a card was issued means one was written.
// Raising is allowed (the request then ends without an answer), but not after a card was written.
//
// Input: one byte of settings (bit 0 UseNativeDoorlockDb, bit 1 SaveDoorlockRecord, bit 2 no card
// on the encoder, bit 3 the next encoder call fails with code 1 + bits 4 to 6), then the request.
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>

#include "DoorlockMessageHandlerUnit.h"
#include "DoorlockOperationLock.h"
#include "DoorlockRecordManagerUnit.h"
#include "EncoderLink.h"
#include "FuzzSupport.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "SysOptionUnit.h"
#include "T307V9DoorlockUnit.h"
#include "UserReport.h"

namespace {

class TSilentReport final : public platform::TUserReport {
 public:
  void ShowError(const std::string&, const std::string&) override {}
  void ShowInformation(const std::string&, const std::string&) override {}
  void ShowWarning(const std::string&, const std::string&) override {}
  bool RunPrompt(platform::TPrompt&) override { return false; }
};

// Passes every call on to the real device and keeps the number of the card it wrote.
class TWatchedDevice final : public doorlock::TBaseDoorlock {
 public:
  explicit TWatchedDevice(doorlock::TBaseDoorlock& device) : Device_(device) {}
  bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                 const std::string& RoomFloorCode, const std::string& RoomNo,
                 const std::string& GuestName, doorlock::TDateTime StartTime1,
                 doorlock::TDateTime StartTime2, doorlock::TDateTime EndTime1,
                 doorlock::TDateTime EndTime2, bool IsCopy, std::int64_t& CardNo) override {
    const bool ok = Device_.IssueCard(RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName,
                                      StartTime1, StartTime2, EndTime1, EndTime2, IsCopy, CardNo);
    if (ok) Issued = CardNo;
    return ok;
  }
  bool ReadCard(std::int64_t& CardNo) override { return Device_.ReadCard(CardNo); }
  bool EraseCard() override { return Device_.EraseCard(); }

  std::optional<std::int64_t> Issued;

 private:
  doorlock::TBaseDoorlock& Device_;
};

class TRecordingConnection final : public platform::TTcpConnection {
 public:
  std::string ReadUntil(char, size_t) override { throw platform::EConnectionClosed("closed"); }
  void Write(std::string_view bytes) override { Written += bytes; }
  void Disconnect() override {}
  bool Connected() const override { return true; }
  std::string Written;
};

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::string BlankCard(28, '\0');

// Everything the handler needs, made once for the whole run.
struct TWorld {
  TWorld(int& argc, char** argv) : Application(argc, argv) {
    std::filesystem::create_directories(Port);
    ::setenv("T307V9_SIM_DIR", (Dir / "sim").c_str(), 1);
    std::filesystem::copy_file(std::filesystem::path(DOORLOCK_PROGRAM_DIR) / "Client.db",
                               Dir / "Client.db");
    Device.OpenPort();
  }

  QCoreApplication Application;  // the store's database driver is a plugin
  fuzzsupport::TScratchDir Dir;
  std::filesystem::path Port = Dir / "sim" / "COM1";
  config::TSysOption SysOption{Dir / "Option.ini"};
  config::TLogFile LogFile{Dir / "fuzz.LOG", SysOption};
  doorlock::TDoorlockRecordManager Store{
      doorlock::TDatabaseSettings::Load(Dir / "Option.ini", Dir.Path()), LogFile};
  doorlock::TOption Option{Dir / "Option.ini"};
  TSilentReport Report;
  doorlock::TDoorlockOperationLock DoorlockOperationLock{std::chrono::seconds(15)};
  // The library in this process: the fuzzer is after the request handler, and a helper process
  // per run would only slow it down.
  doorlock::TT307V9Doorlock Device{
      Option, LogFile, Report, DoorlockOperationLock,
      doorlock::MakeLoadedEncoderLink(std::filesystem::path(DOORLOCK_PROGRAM_DIR) / T307V9LibraryName,
                                      doorlock::T307V9Calls())};
  TWatchedDevice Watched{Device};
  std::atomic<bool> KeepConnection{false};
  doorlock::TCardService Service{SysOption,       LogFile,        Store,
                                     &Watched,        DoorlockOperationLock, KeepConnection,
                                     platform::SystemClock()};
  int Runs = 0;
};

std::unique_ptr<TWorld>& World() {
  static std::unique_ptr<TWorld> world;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  World() = std::make_unique<TWorld>(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TWorld& w = *World();
  const unsigned settings = data[0];
  const std::string request(fuzzsupport::AsText(data + 1, size - 1));

  w.SysOption.UseNativeDoorlockDb = settings & 1;
  w.SysOption.SaveDoorlockRecord = settings & 2;
  std::error_code ec;
  if (settings & 4)
    std::filesystem::remove(w.Port / "card", ec);
  else
    WriteAll(w.Port / "card", BlankCard);
  if (settings & 8)
    WriteAll(w.Port / "fail", std::to_string(1 + ((settings >> 4) & 7)));
  else
    std::filesystem::remove(w.Port / "fail", ec);
  if (++w.Runs % 1000 == 0) std::filesystem::remove(w.LogFile.FileName, ec);
  w.Watched.Issued.reset();
  const std::string cardBefore = ReadAll(w.Port / "card");

  TRecordingConnection connection;
  try {
    doorlock::TDoorlockMessageHandler handler(w.Service);
    handler.HandleMessage(connection, request);
  } catch (const std::exception&) {
    // The request ends without an answer; the oracle below says whether that was allowed.
  }

  const std::string cardAfter = ReadAll(w.Port / "card");
  const bool written = cardAfter != cardBefore && cardAfter != BlankCard;
  const bool saysIssued = connection.Written.find("<ResultMessage>发卡成功</ResultMessage>") != std::string::npos;
  if (written && !w.Watched.Issued)
    fuzzsupport::Broken("a card was written but the device reported no card number");
  if (w.Watched.Issued) {
    const std::string number = "<CardNo>" + std::to_string(*w.Watched.Issued) + "</CardNo>";
    if (!saysIssued || connection.Written.find(number) == std::string::npos)
      fuzzsupport::Broken("card " + std::to_string(*w.Watched.Issued) +
                          " was written, the answer was: " + connection.Written);
  }
  if (saysIssued && !w.Watched.Issued) fuzzsupport::Broken("an issue was answered but no card written");
  return 0;
}
