#pragma once
// What the police kind's tests share: a guest with every field filled in and its XML, and a
// fixture with the objects a module is made from.
#include <gtest/gtest.h>

#include <string>

#include "BasePoliceUnit.h"
#include "InterfaceKindUnit.h"
#include "LogFileUnit.h"
#include "SysOptionUnit.h"
#include "TestSupport.h"

namespace testsupport {

inline std::string Guest(const std::string& children) { return "<Guest>" + children + "</Guest>"; }

// Every field filled in, the gender as given.
inline police::TGuest Full(const std::string& genderId) {
  return police::TGuest{"0101", "2009-03-15 14:35", "99", "110101199001011234", "张三", "中国",
                        genderId, "7", "CHN", "11", "北京市东城区", "1990-01-01"};
}

// The XML of Full(genderId), with the salutation that gender gives.
inline std::string FullXml(const std::string& genderId, const std::string& salutationId) {
  return Guest("<RoomNo>0101</RoomNo><EnterTime>2009-03-15 14:35</EnterTime>"
               "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo>"
               "<Name>张三</Name><Nationality>中国</Nationality><GenderID>" + genderId +
               "</GenderID><SalutationID>" + salutationId + "</SalutationID>"
               "<CountryCode>CHN</CountryCode><ProvinceCode>11</ProvinceCode>"
               "<Address>北京市东城区</Address><Birthday>1990-01-01</Birthday>");
}

// A temporary folder with its settings, log and report, and the inputs a module is made from.
struct PoliceModuleFixture : ::testing::Test {
  TTempDir dir;
  config::TSysOption option{dir / "Option.ini"};
  config::TLogFile log{dir / "test.LOG", option};
  TRecordingReport report;
  kind::TModuleInputs inputs{dir.Path(), dir.Path(), option, log, report};
};

}  // namespace testsupport
