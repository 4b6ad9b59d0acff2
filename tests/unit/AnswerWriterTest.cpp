#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AnswerWriter.h"
#include "TcpListener.h"

namespace {

// Keeps each write apart; with `Fail` set every write raises as when the peer has gone.
class TWritesConnection final : public platform::TTcpConnection {
 public:
  std::string ReadUntil(char, size_t) override { throw platform::EConnectionClosed("closed"); }
  void Write(std::string_view bytes) override {
    if (Fail) throw platform::EConnectionClosed("Broken pipe");
    Writes.emplace_back(bytes);
  }
  void Disconnect() override {}
  bool Connected() const override { return !Fail; }
  bool Fail = false;
  std::vector<std::string> Writes;
};

}  // namespace

// A PMS reads up to the 0x00: an answer split over two writes can reach it as two reads, the
// first without its end.
TEST(WriteAnswer, TheDocumentAndItsZeroByteGoOutInOneWriteAndAFailureIsHandedBack) {
  TWritesConnection connection;
  EXPECT_EQ(kind::WriteAnswer(connection, "<DoorResponse>发卡成功</DoorResponse>"), "");
  EXPECT_EQ(connection.Writes,
            std::vector<std::string>{"<DoorResponse>发卡成功</DoorResponse>" + std::string(1, '\0')});

  connection.Fail = true;
  EXPECT_EQ(kind::WriteAnswer(connection, "<PoliceResponse></PoliceResponse>"), "应答发送失败：Broken pipe");
}
