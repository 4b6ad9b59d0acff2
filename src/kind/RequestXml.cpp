#include "RequestXml.h"

#include <cstring>
#include <stdexcept>

namespace kind {

std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

TRequestDocument::TRequestDocument(const std::string& requestText) {
  // A value is its text as sent: line ends stay CR LF (a card's print text is laid out with them)
  // and text of blanks only is kept, both where the defaults would change or drop them. Blank
  // text between elements is then a node of its own, which TRequestChildren passes over.
  const unsigned options =
      ((pugi::parse_default | pugi::parse_comments | pugi::parse_ws_pcdata) & ~pugi::parse_eol) &
      ~pugi::parse_doctype;
  const pugi::xml_parse_result parsed = Document_.load_buffer(
      requestText.data(), requestText.size(), options, pugi::encoding_utf8);
  if (!parsed) throw std::runtime_error(std::string("XML: ") + parsed.description());
  // The parser takes an element that names one attribute twice; XML does not, and which of the
  // two a reader sees is anybody's guess (a card routed by one, logged by the other).
  struct TDuplicates : pugi::xml_tree_walker {
    bool for_each(pugi::xml_node& node) override {
      for (auto a = node.first_attribute(); a; a = a.next_attribute())
        for (auto b = a.next_attribute(); b; b = b.next_attribute())
          if (std::strcmp(a.name(), b.name()) == 0) {
            Name = a.name();
            return false;
          }
      return true;
    }
    std::string Name;
  } duplicates;
  if (!Document_.traverse(duplicates))
    throw std::runtime_error("XML: attribute " + duplicates.Name + " given twice");
  Root_ = Document_.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
  if (!Root_) throw std::runtime_error("XML: no element");
}

std::string TRequestDocument::Type() const {
  return std::string(TrimControls(Root_.attribute("type").value()));
}

TRequestChildren::TRequestChildren(const pugi::xml_node& root) {
  for (const pugi::xml_node child : root.children()) {
    switch (child.type()) {
      case pugi::node_element:
      case pugi::node_comment:
      case pugi::node_cdata:
        Children_.push_back(child);
        break;
      case pugi::node_pcdata:
        if (!TrimControls(child.value()).empty()) Children_.push_back(child);
        break;
      default:
        break;
    }
  }
}

void TRequestChildren::Require(std::size_t count) const {
  if (Children_.size() < count)
    throw std::runtime_error("request: " + std::to_string(Children_.size()) + " children, " +
                             std::to_string(count) + " needed");
}

std::string TRequestChildren::Text(std::size_t position) const {
  Require(position + 1);
  const pugi::xml_node& node = Children_[position];
  if (node.type() != pugi::node_element) return node.value();
  // All of the element's own text, blanks around a CDATA section or a comment included: with
  // blank text kept, the first piece alone may be nothing but a line end.
  std::string text;
  for (const pugi::xml_node piece : node.children())
    if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata) text += piece.value();
  return text;
}

void AppendXmlElement(std::string& out, std::string_view name, std::string_view value) {
  out.append("<").append(name).append(">");
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c; break;
    }
  }
  out.append("</").append(name).append(">");
}

}  // namespace kind
