// The table of record types against what a new row needs to work: a key request the PMS is told
// to send, with an answer it is told of, and a handler that answers it.
#include "FiasRecordTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DoorlockTestSupport.h"
#include "FiasKeyRequests.h"

namespace fias {
namespace {

TEST(FiasRecordTypesTest, EveryKeyRequestIsAskedForAndAnsweredWithATypeThePmsKnows) {
  std::set<std::string_view> seen;
  for (const auto& row : RecordTypes()) {
    SCOPED_TRACE(std::string(row.Type));
    EXPECT_TRUE(seen.insert(row.Type).second) << "two rows of one type";
    EXPECT_EQ(row.LinkFields.size() % 2, 0u) << "field codes are two characters each";
    if (row.Role != TRecordRole::KeyRequest) continue;
    // Without an LR record the PMS never sends it.
    EXPECT_FALSE(row.LinkFields.empty());
    const auto* answer = FindRecordType(row.AnswerType);
    ASSERT_NE(answer, nullptr) << "no known answer type";
    EXPECT_FALSE(answer->LinkFields.empty()) << "the PMS is not told of the answer";
  }
}

// KZ's LR names only fields a KZ has: a card's first day is no guest's arrival (GA).
TEST(FiasRecordTypesTest, KzIsAskedOnlyForTheFieldsAKzHas) {
  const std::set<std::string> kz{"AS", "CT", "KC", "RN", "WS", "DA", "DT", "GN", "G#", "GD", "KO", "SI", "TI"};
  const auto* row = FindRecordType("KZ");
  ASSERT_NE(row, nullptr);
  for (std::size_t at = 0; at + 2 <= row->LinkFields.size(); at += 2)
    EXPECT_TRUE(kz.count(std::string(row->LinkFields.substr(at, 2)))) << row->LinkFields.substr(at, 2);
}

// A key request whose type has a row but no handler would never be answered: the PMS waits.
TEST(FiasRecordTypesTest, EveryKeyRequestIsAnsweredOnceWithItsAnswerType) {
  testsupport::TDoorlockDesk desk(testsupport::TDoorlockDesk::TDevice::Base);
  TFiasSettings settings;
  std::mutex mutex;
  std::vector<std::string> answers;
  {
    TFiasKeyRequests requests(settings, desk.service, [&](const TFiasRecord& answer, std::uint64_t) {
      std::scoped_lock lock(mutex);
      answers.push_back(answer.Type);
    });
    for (const auto& row : RecordTypes())
      if (row.Role == TRecordRole::KeyRequest)
        requests.Handle(TFiasRecord::Parse(std::string(row.Type) + "|WS1|", TFiasCharset::Utf8), 1);
    requests.Stop();
  }
  std::vector<std::string> expected;
  for (const auto& row : RecordTypes())
    if (row.Role == TRecordRole::KeyRequest) expected.push_back(AnswerTypeOf(row.Type));
  std::sort(expected.begin(), expected.end());
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, expected);
}

}  // namespace
}  // namespace fias
