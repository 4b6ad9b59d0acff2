#pragma once
// The requests of a kind as a table: one row per request type, naming the handler's operation for
// it and what each of its two outcomes answers. What an operation returns (TResult) and what the
// kind logs of it stay the kind's own: the PMS and the people who read the logs have always seen
// those differ from kind to kind, and they must go on seeing exactly that. Rows are constant
// data; any thread may look them up.
#include <cstddef>
#include <string_view>

#include <pugixml.hpp>

namespace kind {

// The ResultCode and ResultMessage of one outcome, as the PMS compares them (trailing blanks
// included where a kind has always sent them).
struct TAnswerText {
  const char* Code;
  const char* Message;
};

template <class THandler, class TResult>
struct TRequestRow {
  std::string_view Type;  // the request element's `type`, trimmed, compared case-sensitively
  TResult (THandler::*Run)(const pugi::xml_node& request);
  TAnswerText Success;
  TAnswerText Failure;

  const TAnswerText& Answer(bool success) const { return success ? Success : Failure; }
};

// The row of `type`; null when the kind has no such request.
template <class TRow, std::size_t N>
const TRow* FindRequest(const TRow (&rows)[N], std::string_view type) {
  for (const TRow& row : rows)
    if (row.Type == type) return &row;
  return nullptr;
}

}  // namespace kind
