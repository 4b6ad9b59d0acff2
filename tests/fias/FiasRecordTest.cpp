// FIAS records on a stream: the decoder against the ways a TCP stream splits and joins them and
// the bytes it may carry besides, and the records' fields in each character set.
#include "FiasRecord.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <string>
#include <vector>

namespace fias {
namespace {

// The count comes before the character, so each constant is a string of one framing byte that the
// tests can join to a body with +.
const std::string STX(1, Stx), ETX(1, Etx);

struct TDecoderCase {
  const char* Name;
  std::vector<std::string> Reads;   // what arrives, read by read
  std::vector<std::string> Wanted;  // the records, "<overlong>" for a drop
};

std::string Framed(const std::string& body) { return STX + body + ETX; }

// One decoder takes all the reads of a case, so a record begun in one read can be finished by a
// later one. Events are flattened to text in the order they come, which lets a single comparison
// check both the records and the drops.
std::vector<std::string> Decode(const std::vector<std::string>& reads) {
  TFiasDecoder decoder;
  std::vector<std::string> got;
  for (const auto& read : reads)
    for (auto& event : decoder.Feed(read))
      got.push_back(event.Kind == TFiasDecoder::TEvent::TKind::Overlong ? "<overlong>" : event.Bytes);
  return got;
}

// Each byte becomes a read of its own, the finest split a stream can give, so the decoder has to
// keep its state between any two bytes.
std::vector<std::string> OneBytePieces(const std::string& bytes) {
  std::vector<std::string> pieces;
  for (const char c : bytes) pieces.emplace_back(1, c);
  return pieces;
}

TEST(FiasDecoderTest, CutsRecordsOutOfTheStream) {
  const std::string kr = "KR|RN0101|G#12|";
  const std::string longest(MaxRecordLength, 'x');
  // One byte past the limit is the shortest body that must be dropped. A case below calls
  // substr(5000) on it, which throws if the string is shorter than that, so MaxRecordLength cannot
  // go under 4999 without changing that case.
  const std::string tooLong(MaxRecordLength + 1, 'x');
  // An STX restarts the record silently: the broken-off "KR|RN1" gives no event at all. An
  // over-long record gives one event however many reads it spans, and what follows the excess,
  // here "more", is skipped up to the ETX.
  const TDecoderCase cases[] = {
      {"whole", {Framed(kr)}, {kr}},
      {"in one-byte pieces", OneBytePieces(Framed(kr) + Framed("LA|")), {kr, "LA|"}},
      {"three in one read", {Framed("LS|") + Framed(kr) + Framed("LA|")}, {"LS|", kr, "LA|"}},
      {"split across reads at a field", {STX + "KR|RN01", "01|G#12|" + ETX}, {kr}},
      {"bytes before STX and between records",
       {"garbage\r\n" + Framed("LS|") + "\n\x01xyz" + Framed("LA|") + "tail"},
       {"LS|", "LA|"}},
      {"ETX without STX", {ETX + "KR|" + ETX + Framed("LA|")}, {"LA|"}},
      {"an STX inside a record starts it again", {STX + "KR|RN1" + Framed("LA|")}, {"LA|"}},
      {"a record of the longest length", {Framed(longest)}, {longest}},
      {"an over-long record, then the next one", {Framed(tooLong) + Framed("LA|")}, {"<overlong>", "LA|"}},
      {"an over-long record over several reads",
       {STX + tooLong.substr(0, 5000), tooLong.substr(5000), "more" + ETX + Framed("LA|")},
       {"<overlong>", "LA|"}},
      {"an unfinished record yields nothing yet", {STX + "KR|RN0101|"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.Reads), c.Wanted) << c.Name;
}

TEST(FiasRecordTest, ReadsTypeAndFields) {
  const auto record = TFiasRecord::Parse("KR|RN0101|GN张三|K#2|X|", TFiasCharset::Utf8);
  EXPECT_EQ(record.Type, "KR");
  EXPECT_EQ(record.Field("RN"), "0101");
  EXPECT_EQ(record.Field("GN"), "张三");
  EXPECT_EQ(record.Field("K#"), "2");
  EXPECT_FALSE(record.Field("X"));  // shorter than a code: no field
  EXPECT_EQ(record.FieldOr("KC", "none"), "none");
  // Sent with no data, a field is one not sent; a later one of the same code with data counts.
  const auto empty = TFiasRecord::Parse("KR|DT|KC|KC2|", TFiasCharset::Utf8);
  EXPECT_FALSE(empty.Field("DT"));
  EXPECT_EQ(empty.FieldOr("DT", "none"), "none");
  EXPECT_EQ(empty.Field("KC"), "2");

  EXPECT_EQ(TFiasRecord::Parse("LA", TFiasCharset::Utf8).Type, "LA");
  EXPECT_EQ(TFiasRecord::Parse("KZ|KC2", TFiasCharset::Utf8).Field("KC"), "2");  // last '|' missing
}

TEST(FiasRecordTest, FieldValuesRoundTripInEachCharacterSet) {
  struct TCase {
    TFiasCharset Charset;
    std::string Name;     // UTF-8
    std::string OnWire;   // the value's bytes in the set
  };
  // "亅" (U+4E85) is 0x81 0x7C in GBK: its second byte is '|' and must not end the field.
  const TCase cases[] = {
      {TFiasCharset::Utf8, "张三", "张三"},
      {TFiasCharset::Gbk, "张三", "\xD5\xC5\xC8\xFD"},
      {TFiasCharset::Gbk, "亅", "\x81\x7C"},
      {TFiasCharset::Latin1, "Müller", "M\xFCller"},
  };
  for (const auto& c : cases) {
    TFiasRecord record("KR");
    record.Add("GN", c.Name).Add("RN", "0101");
    // Fields go out in the order they were added, each closed by its own '|', so the expected
    // frame can be written down byte for byte.
    const std::string frame = record.Frame(c.Charset);
    EXPECT_EQ(frame, STX + "KR|GN" + c.OnWire + "|RN0101|" + ETX) << c.Name;
    // Parse takes the body alone, so the STX and ETX at the two ends are cut off first.
    const auto back = TFiasRecord::Parse(frame.substr(1, frame.size() - 2), c.Charset);
    EXPECT_EQ(back.Field("GN"), c.Name);
    EXPECT_EQ(back.Field("RN"), "0101");
  }
  // A character the set lacks goes out as '?' and the record is still sent: Latin-1 has no Ω.
  EXPECT_EQ(TFiasRecord("KA").Add("CT", "Ω").Frame(TFiasCharset::Latin1), STX + "KA|CT?|" + ETX);
}

TEST(FiasRecordTest, AValueCannotEndAFieldOrTheRecord) {
  TFiasRecord record("KA");
  // Three bytes of this value would break the framing: '|', STX and ETX. Each is replaced by one
  // space, so "a|b" becomes "a b" and two more spaces follow it.
  record.Add("CT", "a|b" + STX + ETX);
  EXPECT_EQ(record.Frame(TFiasCharset::Utf8), STX + "KA|CTa b  |" + ETX);
}

TEST(FiasRecordTest, ClearTextIsCutToWhatAPmsShows) {
  const std::string chinese = "编码器在 15 秒内没有应答，卡片可能已写入也可能未写入，请先读卡核对，再决定是否重新发卡";
  const std::string cut = ClipClearText(chinese);
  EXPECT_EQ(chinese.rfind(cut, 0), 0u);  // a beginning of the text, never a broken character
  // The limit counts characters, not bytes. Most of this text takes three bytes a character in
  // UTF-8, hence the conversion to code points before counting.
  EXPECT_EQ(static_cast<size_t>(QString::fromStdString(cut).toUcs4().size()), MaxClearTextCharacters);
  // The literal 40 and 41 stand on either side of MaxClearTextCharacters and must change with it.
  EXPECT_EQ(ClipClearText(std::string(40, 'x')), std::string(40, 'x'));
  EXPECT_EQ(ClipClearText(std::string(41, 'x')), std::string(40, 'x'));
  EXPECT_EQ(ClipClearText(""), "");
}

TEST(FiasRecordTest, NamesOfTheCharacterSets) {
  EXPECT_EQ(ParseCharset("utf-8"), TFiasCharset::Utf8);
  EXPECT_EQ(ParseCharset("GBK"), TFiasCharset::Gbk);
  EXPECT_EQ(ParseCharset("Latin-1"), TFiasCharset::Latin1);
  // An unknown or empty name gives no value, not a default set, so the caller has to decide what
  // to do.
  EXPECT_FALSE(ParseCharset("Big5"));
  EXPECT_FALSE(ParseCharset(""));
}

TEST(FiasRecordTest, TheLogKeepsTheHeadOfALongRecordAndNeverHalfACharacter) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::size_t Limit;
    std::string Wanted;
  };
  const std::string han = "张";  // three bytes in UTF-8
  // Limit and the reported total are both bytes of the original text. "GNabcdefg" and one "张" make
  // 9 + 3 = 12 bytes; a limit of 10 falls inside the character, so the cut moves back to 9. In
  // bytes that are no UTF-8 there is no character start to find, and the cut moves back three
  // bytes at most: from 8 to 5.
  const TCase cases[] = {
      {"short: as it is", "KR|RN0101|", 256, "KR|RN0101|"},
      {"exactly the limit: as it is", std::string(8, 'x'), 8, std::string(8, 'x')},
      {"one byte over", std::string(9, 'x'), 8, std::string(8, 'x') + "…（共 9 字节）"},
      {"the limit after a character's first byte", "GNabcdefg" + han, 10, "GNabcdefg…（共 12 字节）"},
      {"the limit after its second byte", "GNabcdef" + han + han, 10, "GNabcdef…（共 14 字节）"},
      {"the limit just after a whole character", "GNabcd" + han + han, 9, "GNabcd" + han + "…（共 12 字节）"},
      {"bytes that are no UTF-8 are cut all the same", std::string(12, '\x80'), 8,
       std::string(5, '\x80') + "…（共 12 字节）"},
  };
  for (const auto& c : cases) EXPECT_EQ(ForLog(c.Text, c.Limit), c.Wanted) << c.Name;
}

}  // namespace
}  // namespace fias
