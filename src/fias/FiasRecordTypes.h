#pragma once

#include <span>
#include <string>
#include <string_view>

namespace fias {

// What a record type is to the link.
enum class TRecordRole {
  Link,        // the link's own records: LS, LD, LR, LA, LE
  KeyRequest,  // the PMS asks for a card operation (TFiasKeyRequests)
  Answer,      // the program answers a key request with it and never takes it in
};

// One record type the link knows. A new one is a row in RecordTypes() (and, for a key request,
// its handler in TFiasKeyRequests::Handle). Every row's type is also its label in
// doorlock_fias_records_total; any other type is counted as "other".
struct TRecordType {
  std::string_view Type;
  TRecordRole Role;
  // A key request: the type of its answer.
  std::string_view AnswerType;
  // The fields the PMS is asked for in an LR record at the link's start; empty: no LR, and the
  // PMS does not send this type (for a key request, it then never comes).
  std::string_view LinkFields;
};

// Every known type; the LR records go out in this order.
std::span<const TRecordType> RecordTypes();
// The row of `type`, or nullptr for a type the link does not know.
const TRecordType* FindRecordType(std::string_view type);
// Whether `type` is known and of `role`.
bool IsRecordRole(std::string_view type, TRecordRole role);
// The type of the answer to key request `type`.
std::string AnswerTypeOf(std::string_view type);

}  // namespace fias
