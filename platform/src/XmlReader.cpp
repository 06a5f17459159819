/*
 * Turns an XML document held in memory into a tree of XmlElement values, offers lookups on that
 * tree, and converts text to and from its escaped form. Reading is a single pass over a
 * QXmlStreamReader: a stack holds the elements still open, and each one moves into its parent when
 * its end tag comes. Limits on bytes, depth and element count, and the refusal of DTDs and entity
 * references, end the pass early with an error code. No state is kept between calls.
 */
#include "platform/XmlReader.h"

#include <QByteArray>
#include <QXmlStreamReader>

namespace platform {
namespace {

// Elements of one document; with kMaxBytes this keeps a hostile reply made of nothing but
// empty elements from costing more memory than the tree of a large genuine reply.
constexpr std::size_t kMaxElements = 200000;

// Appends the text as UTF-8. Replies are mostly ASCII: those characters are copied one by one,
// so a tag name or a short value costs no temporary string of its own.
void appendUtf8(std::string& out, QStringView text) {
    // Looks for a non-ASCII unit before anything is appended, so the conversion below can take the
    // whole text without repeating a part, and surrogate pairs stay together.
    const QChar* data = text.data();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (data[i].unicode() >= 0x80) {
            const QByteArray all = text.toUtf8();
            out.append(all.constData(), static_cast<std::size_t>(all.size()));
            return;
        }
    }
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(size));
    for (qsizetype i = 0; i < size; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<char>(data[i].unicode());
}

std::string utf8(QStringView text) {
    std::string out;
    appendUtf8(out, text);
    return out;
}

}  // namespace

// Looks at direct children only and returns the first match. The pointer refers into this
// element's children, so changing that vector or destroying the element invalidates it.
const XmlElement* XmlElement::child(std::string_view childName) const {
    for (const XmlElement& c : children) {
        if (c.name == childName)
            return &c;
    }
    return nullptr;
}

std::vector<const XmlElement*> XmlElement::childList(std::string_view childName) const {
    std::vector<const XmlElement*> out;
    for (const XmlElement& c : children) {
        if (c.name == childName)
            out.push_back(&c);
    }
    return out;
}

// Tells a missing child (nullopt) from one that is present but has no text (an empty string).
std::optional<std::string> XmlElement::childText(std::string_view childName) const {
    const XmlElement* c = child(childName);
    if (!c)
        return std::nullopt;
    return c->text;
}

const char* xmlReadErrorName(XmlReadError error) {
    switch (error) {
    case XmlReadError::none:
        return "none";
    case XmlReadError::tooLarge:
        return "too large";
    case XmlReadError::tooDeep:
        return "too deep";
    case XmlReadError::dtd:
        return "DTD not allowed";
    case XmlReadError::entity:
        return "entity not allowed";
    case XmlReadError::malformed:
        return "malformed";
    }
    // Reached only by a value outside the enumerators; with no default above, compilers can warn
    // when a new enumerator lacks a case.
    return "malformed";
}

std::optional<XmlElement> XmlReader::read(std::string_view document, XmlReadError* error) {
    auto fail = [error](XmlReadError e) -> std::optional<XmlElement> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    if (error)
        *error = XmlReadError::none;
    if (document.size() > kMaxBytes)
        return fail(XmlReadError::tooLarge);

    // Wraps the caller's bytes without copying them, so the document must stay unchanged until the
    // read returns.
    const QByteArray bytes = QByteArray::fromRawData(document.data(), static_cast<qsizetype>(document.size()));
    QXmlStreamReader reader(bytes);
    // With namespace processing off, a prefix that was never declared is not an error.
    reader.setNamespaceProcessing(false);

    std::vector<XmlElement> open;  // the elements not yet closed, the root first
    std::optional<XmlElement> root;
    std::size_t elements = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return fail(XmlReadError::dtd);
        case QXmlStreamReader::EntityReference:
            return fail(XmlReadError::entity);
        case QXmlStreamReader::StartElement: {
            // Checked before the push, so kMaxDepth elements may be open at once and the next one
            // fails.
            if (open.size() >= kMaxDepth)
                return fail(XmlReadError::tooDeep);
            if (++elements > kMaxElements)
                return fail(XmlReadError::tooLarge);
            XmlElement element;
            element.name = utf8(reader.name());
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute& a : attributes)
                element.attributes.emplace_back(utf8(a.name()), utf8(a.value()));
            open.push_back(std::move(element));
            break;
        }
        case QXmlStreamReader::EndElement: {
            if (open.empty())
                return fail(XmlReadError::malformed);
            // For <a><b/></a>, b is popped first and lands in a's children; then a is popped, the
            // stack is empty and a becomes the root. Siblings therefore keep document order.
            XmlElement done = std::move(open.back());
            open.pop_back();
            if (open.empty())
                root = std::move(done);
            else
                open.back().children.push_back(std::move(done));
            break;
        }
        case QXmlStreamReader::Characters:
            // Text may come in several pieces around child elements: <a>x<b/>y</a> gives a the
            // text "xy". Whitespace is kept, while text outside the root is dropped.
            if (!open.empty())
                appendUtf8(open.back().text, reader.text());
            break;
        default:
            break;
        }
    }
    // atEnd() also turns true after an error, so leaving the loop does not by itself mean success.
    if (reader.hasError()) {
        const QString message = reader.errorString();
        // An undeclared entity is reported as an error of the reader itself.
        if (message.contains(QLatin1String("ntity")))
            return fail(XmlReadError::entity);
        return fail(XmlReadError::malformed);
    }
    if (!root || !open.empty())
        return fail(XmlReadError::malformed);
    return root;
}

// Works in one pass and never rescans its output: "&amp;lt;" becomes "&lt;", not "<". Numeric
// references and unknown entities stay as they are.
std::string xmlUnescape(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    out.push_back(c);
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out.push_back(text[i++]);
    }
    return out;
}

// Bytes of multi-byte UTF-8 characters pass through; the unsigned cast keeps them from comparing
// below 0x20 where char is signed.
std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // XML 1.0 cannot carry the other C0 controls, not even as references.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                break;
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace platform
