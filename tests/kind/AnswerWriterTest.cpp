#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AnswerWriter.h"
#include "FakeConnection.h"

// A PMS reads up to the 0x00: an answer split over two writes can reach it as two reads, the
// first without its end.
TEST(WriteAnswer, TheDocumentAndItsZeroByteGoOutInOneWriteAndAFailureIsHandedBack) {
  testsupport::TFakeConnection connection;
  EXPECT_EQ(kind::WriteAnswer(connection, "<DoorResponse>发卡成功</DoorResponse>"), "");
  EXPECT_EQ(connection.Writes,
            std::vector<std::string>{"<DoorResponse>发卡成功</DoorResponse>" + std::string(1, '\0')});

  connection.Fail = true;
  EXPECT_EQ(kind::WriteAnswer(connection, "<PoliceResponse></PoliceResponse>"), "应答发送失败：Broken pipe");
}
