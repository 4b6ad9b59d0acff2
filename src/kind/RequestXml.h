#pragma once
// The XML that the request handlers share: reading a request document and its children by
// position, and writing a text as an element of a response. Keeps no state; any thread may call.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace kind {

// The most of a request's text the log keeps (platform::CutForLog).
inline constexpr std::size_t LoggedRequestBytes = 1024;

// `s` without leading and trailing spaces and control characters.
std::string_view TrimControls(std::string_view s);

// One request: the text (UTF-8) parsed as an XML document, its request element the first
// element at the top level. Only the predefined entities are decoded (no DTD, no external
// entities); comments are kept, as they take a position among the children; text is kept as it
// stands, line ends (CR LF) and text of blanks only included. Raises
// std::runtime_error when the text is no XML document or holds no element.
class TRequestDocument {
 public:
  explicit TRequestDocument(const std::string& requestText);
  TRequestDocument(const TRequestDocument&) = delete;
  TRequestDocument& operator=(const TRequestDocument&) = delete;

  const pugi::xml_node& Root() const { return Root_; }
  // The request element's attribute `type` without surrounding blanks; empty when it has none.
  std::string Type() const;

 private:
  pugi::xml_document Document_;
  pugi::xml_node Root_;
};

// The children of a request element by position, counted from 0 in document order: elements,
// comments, CDATA sections and non-blank text; blank text between elements is no child. Names
// are not looked at. Valid while the document lives.
class TRequestChildren {
 public:
  explicit TRequestChildren(const pugi::xml_node& root);

  std::size_t size() const { return Children_.size(); }
  bool Has(std::size_t position) const { return position < Children_.size(); }
  // Raises std::runtime_error when there are fewer than `count` children.
  void Require(std::size_t count) const;
  // The child's text with the entities decoded, surrounding white space and line ends kept as
  // sent; for an element, all its own text and CDATA joined (not that of elements inside it).
  // Raises std::runtime_error when there is no child at `position`.
  std::string Text(std::size_t position) const;

 private:
  std::vector<pugi::xml_node> Children_;
};

// Appends "<name>" + `value` + "</name>" to `out`, the five characters XML reserves (& < > " ')
// in `value` written as entities and all other text copied as it is.
void AppendXmlElement(std::string& out, std::string_view name, std::string_view value);

}  // namespace kind
