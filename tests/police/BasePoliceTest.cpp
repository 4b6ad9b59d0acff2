/*
 * Checks the XML that GuestToXml makes of a TGuest: twelve elements in a fixed order, their text
 * escaped, empty fields kept as empty elements, and an exception when the gender is no integer.
 */
#include <gtest/gtest.h>

#include <string>

#include "BasePoliceUnit.h"
#include "PoliceTestSupport.h"
#include "StrToInt.h"

using police::TGuest;
using testsupport::Full;
using testsupport::FullXml;
using testsupport::Guest;

TEST(GuestToXml, TheTwelveElementsInTheirOrder) {
  TGuest reserved = Full("1");
  reserved.Name = "A&B <C> \"D\" 'E'";
  reserved.Address = "路&号";
  TGuest onlyGender;
  onlyGender.GenderID = "2";
  // GuestToXml does not read this field or Salutation: IdCardTypeID comes out as 11 even so, and
  // SalutationID is GenderID plus 1, here 3 and not 9.
  onlyGender.IdCardType = "3";
  onlyGender.Salutation = "9";
  struct Case {
    const char* what;
    TGuest guest;
    std::string xml;
  } cases[] = {
      {"gender 1", Full("1"), FullXml("1", "2")},
      {"gender 2", Full("2"), FullXml("2", "3")},
      {"gender 0", Full("0"), FullXml("0", "1")},
      {"gender -1", Full("-1"), FullXml("-1", "0")},
      {"reserved characters",
       reserved,
       Guest("<RoomNo>0101</RoomNo><EnterTime>2009-03-15 14:35</EnterTime>"
             "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo>"
             "<Name>A&amp;B &lt;C&gt; &quot;D&quot; &apos;E&apos;</Name><Nationality>中国</Nationality>"
             "<GenderID>1</GenderID><SalutationID>2</SalutationID><CountryCode>CHN</CountryCode>"
             "<ProvinceCode>11</ProvinceCode><Address>路&amp;号</Address><Birthday>1990-01-01</Birthday>")},
      {"all empty but the gender; the unread fields change nothing",
       onlyGender,
       Guest("<RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID>"
             "<IdCardNo></IdCardNo><Name></Name><Nationality></Nationality><GenderID>2</GenderID>"
             "<SalutationID>3</SalutationID><CountryCode></CountryCode><ProvinceCode></ProvinceCode>"
             "<Address></Address><Birthday></Birthday>")},
  };
  for (const Case& c : cases) EXPECT_EQ(police::GuestToXml(c.guest), c.xml) << c.what;

  // GenderID must be a plain decimal integer because SalutationID is computed from it. An empty
  // text, a leading blank, a fraction, hex digits and a number beyond 32 bits raise instead of
  // giving some default.
  for (const char* bad : {"", "x", " 1", "1.0", "0x10", "99999999999"})
    EXPECT_THROW(police::GuestToXml(Full(bad)), platform::EConvertError) << "'" << bad << "'";
}
