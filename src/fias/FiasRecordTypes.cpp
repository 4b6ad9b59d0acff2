#include "FiasRecordTypes.h"

#include <algorithm>
#include <array>

namespace fias {

namespace {

using enum TRecordRole;

// K# is left out of KR's fields, as the FIAS text advises: the PMS then sends one KR per key. KZ
// asks only for fields a KZ has (no GA: a card's first day is no arrival).
constexpr std::array<TRecordType, 9> Types{{
    {"LS", Link, "", ""},
    {"LD", Link, "", ""},
    {"LR", Link, "", ""},
    {"LA", Link, "", ""},
    {"LE", Link, "", ""},
    {"KR", KeyRequest, "KA", "KCKTRNWSDATIG#GNGAGDDT"},
    {"KD", KeyRequest, "KA", "KCRNWSDATIG#"},
    {"KZ", KeyRequest, "KZ", "KCWSDATIASCTRNGD"},
    {"KA", Answer, "", "ASCTKCWSDATIG#"},
}};

}  // namespace

std::span<const TRecordType> RecordTypes() { return Types; }

const TRecordType* FindRecordType(std::string_view type) {
  const auto it = std::find_if(Types.begin(), Types.end(), [&](const auto& row) { return row.Type == type; });
  return it == Types.end() ? nullptr : &*it;
}

bool IsRecordRole(std::string_view type, TRecordRole role) {
  const auto* row = FindRecordType(type);
  return row && row->Role == role;
}

std::string AnswerTypeOf(std::string_view type) {
  const auto* row = FindRecordType(type);
  return std::string(row ? row->AnswerType : std::string_view());
}

}  // namespace fias
