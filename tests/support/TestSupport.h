#pragma once
// Helpers the tests share: a temporary folder that removes itself, file reading and writing, a
// cap on the size of files as a full disk would set, and a plain blocking TCP client with a time
// limit on every read.
#include <sys/resource.h>

#include <chrono>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DateTime.h"
#include "UserReport.h"

namespace testsupport {

class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return Path_; }
  std::filesystem::path operator/(const std::string& name) const { return Path_ / name; }

 private:
  std::filesystem::path Path_;
};

std::string ReadFile(const std::filesystem::path& path);

// A line of a settings file with the section it is in ("[SysOption]"; "" before the first), in
// the file's order, blank lines left out: for a test that checks the rows it cares about and not
// the whole file.
using TSettingsRow = std::pair<std::string, std::string>;
std::vector<TSettingsRow> SettingsRows(const std::string& text);

// A shell command run to its end: its exit status and what it wrote on standard output.
struct TCommandRun {
  int Status = -1;
  std::string Output;
};
TCommandRun RunCommand(const std::string& command);

// An answer of the kinds that answer with <DoorResponse>, as the program writes it before its
// 0x00: the code, the message, then the kind's own elements (`fields`, XML as written).
std::string Response(const std::string& code, const std::string& message, const std::string& fields);
// The door-lock program's answer to a card request; the hand-card program's.
std::string DoorResponse(const std::string& code, const std::string& message, long long cardNo);
std::string HandResponse(const std::string& code, const std::string& message, const std::string& handNo);
// A document as it goes on the wire, ended by 0x00.
inline std::string Framed(const std::string& document) { return document + std::string(1, '\0'); }
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// Caps the size of any file this process writes, as a full disk would; undone when it goes.
class TFileSizeCap {
 public:
  explicit TFileSizeCap(rlim_t bytes);
  ~TFileSizeCap();
  TFileSizeCap(const TFileSizeCap&) = delete;
  TFileSizeCap& operator=(const TFileSizeCap&) = delete;

 private:
  rlimit Old_{};
  void (*OldHandler_)(int) = nullptr;
};

// The lines of a log file in UTF-8, each line's time stamp removed where it has one (the further
// lines of a message that holds line breaks have none).
std::vector<std::string> LogLines(const std::filesystem::path& logFile);

// A local date and time in the shared date-time form, and as a clock reading.
platform::TDateTime At(int year, int month, int day, int hour, int minute, int second = 0);
std::chrono::system_clock::time_point ClockAt(int year, int month, int day, int hour, int minute,
                                              int second = 0);

// Records what the program would have shown in message boxes ("error|caption|text",
// "info|caption|text", "warning|caption|text") and prompts ("prompt|caption"), and answers each
// prompt from the queue Answers: the texts are typed into its edits, then OK, Cancel or the frame's
// close box is pressed. A prompt that is still open takes the next answer (a wrong password, then
// the right one); one still open when the queue is empty is recorded as "unanswered|caption" and
// cancelled, so no test ever blocks on it.
class TRecordingReport final : public platform::TUserReport {
 public:
  enum class TButton { OK, Cancel, Frame };
  struct TAnswer {
    std::vector<std::string> Texts;
    TButton Button = TButton::OK;
  };

  void ShowError(const std::string& caption, const std::string& text) override {
    Shown.push_back("error|" + caption + "|" + text);
  }
  void ShowInformation(const std::string& caption, const std::string& text) override {
    Shown.push_back("info|" + caption + "|" + text);
  }
  void ShowWarning(const std::string& caption, const std::string& text) override {
    Shown.push_back("warning|" + caption + "|" + text);
  }
  bool RunPrompt(platform::TPrompt& prompt) override;

  // Queues "type these texts, then press OK" (or the given button).
  void Answer(std::vector<std::string> texts, TButton button = TButton::OK) {
    Answers.push_back({std::move(texts), button});
  }

  std::vector<std::string> Shown;
  std::deque<TAnswer> Answers;
};

// A port that was free a moment ago on the loopback address (for a server that must be absent).
std::uint16_t FreePort();

// Whether another program holds `port` on some IPv4 address, so that the program under test
// could not listen on every address there (as its listener binds: address reuse on). A test that
// needs a fixed port (the default 8886) skips itself then: it tests nothing of ours.
bool PortTaken(std::uint16_t port);

// The backlog of the IPv4 TCP socket listening on `port`, as the kernel holds it (after cutting
// the asked-for value to its maximum); nullopt when there is none or the kernel will not say.
std::optional<int> ListenBacklog(std::uint16_t port);

class TClient {
 public:
  // Connects to 127.0.0.1:port, from `source` when given (another loopback address such as
  // 127.0.0.2); every read gives up after `timeout`.
  explicit TClient(std::uint16_t port,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                   const char* source = nullptr);
  ~TClient();
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  void Send(std::string_view bytes);
  // Everything until the server closes the connection; nullopt if the time limit ran out first.
  std::optional<std::string> ReadToEnd();
  // True when the server has closed the connection (reads end of stream within the time limit).
  bool ClosedByServer();
  // Up to and including the next 0x00; nullopt on end of stream or time-out.
  std::optional<std::string> ReadFrame();
  void Close();

 private:
  int Fd_ = -1;
  std::string Pending_;
};

}  // namespace testsupport
