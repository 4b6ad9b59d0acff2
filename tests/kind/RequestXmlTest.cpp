#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "RequestXml.h"

TEST(RequestChildren, PositionsCountCommentsAndTextButNotBlanks) {
  const kind::TRequestDocument document(
      "<r type=\" ReadMemberCard\t\"> <a> x &amp; y </a>\n <!--c--> t <![CDATA[d]]><e/></r>");
  EXPECT_EQ(document.Type(), "ReadMemberCard");
  const kind::TRequestChildren children(document.Root());
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(children.Text(0), " x & y ");
  EXPECT_EQ(children.Text(1), "c");
  EXPECT_EQ(children.Text(2), " t ");
  EXPECT_EQ(children.Text(3), "d");
  EXPECT_EQ(children.Text(4), "");
  EXPECT_THROW(children.Text(5), std::runtime_error);
  EXPECT_THROW(kind::TRequestDocument(""), std::runtime_error);
  EXPECT_THROW(kind::TRequestDocument("just text"), std::runtime_error);
}

// A value is its text as the PMS sent it: its line ends, and blanks alone, are part of it.
TEST(RequestChildren, AValueIsItsTextAsSent) {
  struct Case {
    const char* content;  // of the only child
    const char* text;
  } cases[] = {
      {"\r\n当前消费:100\r\n卡内余额:300", "\r\n当前消费:100\r\n卡内余额:300"},
      {"a\rb\nc", "a\rb\nc"},
      {"   ", "   "},
      {"\r\n", "\r\n"},
      {"\r\n  <![CDATA[d\r\n]]>\r\n", "\r\n  d\r\n\r\n"},
      {" x &amp; <!--c-->y ", " x & y "},
  };
  for (const auto& c : cases) {
    const std::string request = std::string("<r>\r\n  <a>") + c.content + "</a>\r\n</r>";
    SCOPED_TRACE(testing::PrintToString(request));
    const kind::TRequestDocument document(request);
    const kind::TRequestChildren children(document.Root());
    ASSERT_EQ(children.size(), 1u);  // the line ends between elements are no child
    EXPECT_EQ(children.Text(0), c.text);
  }
}

TEST(RequestDocument, AnAttributeGivenTwiceIsNoXml) {
  // Which of two values a reader would take is anybody's guess: the request is not read at all.
  for (const char* text : {R"(<DoorRequest type="ReadCard" encoder="2" encoder="9"/>)",
                           R"(<DoorRequest type="ReadCard" type="IssueCard"/>)",
                           R"(<DoorRequest type="IssueCard"><Room a="1" a="2">0101</Room></DoorRequest>)"})
    EXPECT_THROW(kind::TRequestDocument{text}, std::runtime_error) << text;
  // Names differing in case are two attributes.
  EXPECT_NO_THROW(kind::TRequestDocument{R"(<DoorRequest type="ReadCard" encoder="2" Encoder="9"/>)"});
}
