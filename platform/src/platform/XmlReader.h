// Reads a small XML document (a server's reply) into an element tree: repeated children come as
// a list, and an element's text is read whatever attributes it carries.
//
// A document is read whole or not at all: one that is not well-formed, declares a DTD, refers
// to an entity other than the five predefined ones, nests deeper than kMaxDepth or is longer
// than kMaxBytes gives no tree, never a partial one. No DTD is processed and no entity is
// expanded beyond &amp; &lt; &gt; &quot; &apos; (and character references).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct XmlElement {
    std::string name;
    // The element's own character data (its text and CDATA, not its children's), unescaped.
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XmlElement> children;

    // The first child of that name (compared exactly), or null.
    const XmlElement* child(std::string_view childName) const;
    // Every child of that name in document order: one, several or none.
    std::vector<const XmlElement*> childList(std::string_view childName) const;
    // The text of the first child of that name, or nothing when there is no such child.
    std::optional<std::string> childText(std::string_view childName) const;
};

enum class XmlReadError {
    none,
    tooLarge,   // longer than kMaxBytes
    tooDeep,    // nested deeper than kMaxDepth
    dtd,        // the document declares a DTD
    entity,     // a reference to an entity that is not predefined
    malformed,  // not well-formed XML, or no root element
};

const char* xmlReadErrorName(XmlReadError error);

class XmlReader {
public:
    static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxDepth = 64;

    // The document's root element, or nothing (error says why).
    static std::optional<XmlElement> read(std::string_view document, XmlReadError* error = nullptr);
};

// Replaces the five predefined entities (&amp; &lt; &gt; &quot; &apos;) with their characters,
// for values taken from a reply by scanning its text; every other '&' stays as it is.
std::string xmlUnescape(std::string_view text);
// Escapes & < > " ' so the text can stand as an element's content or an attribute value; the C0
// controls that XML 1.0 cannot carry (all but tab, LF and CR) are left out.
std::string xmlEscape(std::string_view text);

}  // namespace platform
