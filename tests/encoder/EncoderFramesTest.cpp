/*
 * Joins an encoded call and an encoded answer into one byte stream, feeds it to TakeFrame in
 * pieces of several sizes and decodes the bodies that come out. The caller owns the stream:
 * TakeFrame takes a whole frame off its front, so the loop asks again until the state is no longer
 * Whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EncoderFrames.h"
#include "T307V9Calls.h"

TEST(EncoderFrames, AreTakenWholeHoweverTheStreamArrives) {
  doorlock::TEncoderCall call;
  call.Function = static_cast<std::uint8_t>(doorlock::TT307V9Function::ReadGuestCardInfo);
  call.Args[0] = 7;
  call.Data = std::string(28, 'x');
  call.Sequence = 0x01020304;
  const std::string first = doorlock::EncodeCall(call);
  const std::string second = doorlock::EncodeAnswer({-3, "message", 0xFFFFFFFF});
  const std::string both = first + second;
  // Single bytes split every field of a frame, while the full length delivers two frames in one
  // piece, so the inner loop has to run twice for it.
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{5}, both.size()}) {
    std::string stream, body;
    std::vector<std::string> bodies;
    for (size_t at = 0; at < both.size(); at += piece) {
      stream += both.substr(at, piece);
      while (doorlock::TakeFrame(stream, body) == doorlock::TFrameState::Whole)
        bodies.push_back(body);
    }
    ASSERT_EQ(bodies.size(), 2u) << "pieces of " << piece;
    EXPECT_TRUE(stream.empty());
    const auto decoded = doorlock::DecodeCall(bodies[0]);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Function, call.Function);
    EXPECT_EQ(decoded->Args[0], 7);
    EXPECT_EQ(decoded->Data, call.Data);
    EXPECT_EQ(decoded->Sequence, call.Sequence);
    const auto answer = doorlock::DecodeAnswer(bodies[1]);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Result, -3);
    EXPECT_EQ(answer->Data, "message");
    EXPECT_EQ(answer->Sequence, 0xFFFFFFFF);
  }
  // A size field beyond the largest frame breaks the stream, whatever follows.
  std::string tooLarge("\x01\x10\x00\x00", 4), body;
  // The string holds nothing after its four bytes, so the refusal has to come from the size alone.
  EXPECT_EQ(doorlock::TakeFrame(tooLarge, body), doorlock::TFrameState::TooLarge);
}
