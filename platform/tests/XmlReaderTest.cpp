// The XML reader: trees with repeated children as lists and text read past attributes; documents
// it refuses whole (not XML, too deep, a DTD, entities, too large); the escaping helpers.
#include "platform/XmlReader.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(XmlReaderTest, RepeatedChildrenComeAsAListAndTextIgnoresAttributes) {
    const auto root = XmlReader::read(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Cameras><Cam><Name a=\"1\" b='x'>C_1</Name><TwoWay/></Cam><Cam><Name>C_2</Name></Cam>"
        "<Other>solo</Other></Cameras>");
    // Stops the test here on a failed read, since the lines below dereference the root.
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "Cameras");
    const auto cams = root->childList("Cam");
    ASSERT_EQ(cams.size(), 2u);
    EXPECT_EQ(cams[0]->childText("Name"), "C_1");
    EXPECT_EQ(cams[1]->childText("Name"), "C_2");
    // Attributes keep document order and may use either quote style: a="1" comes first and b='x'
    // is at index 1.
    ASSERT_EQ(cams[0]->child("Name")->attributes.size(), 2u);
    EXPECT_EQ(cams[0]->child("Name")->attributes[1], (std::pair<std::string, std::string>{"b", "x"}));
    // A single child is a list of one; an empty element has empty text; a missing one none.
    EXPECT_EQ(root->childList("Other").size(), 1u);
    // Empty text and no text are different answers: the first Cam has an empty TwoWay, the second
    // has none at all.
    EXPECT_EQ(cams[0]->childText("TwoWay"), "");
    EXPECT_FALSE(cams[1]->childText("TwoWay"));
    EXPECT_TRUE(root->childList("Missing").empty());
}

TEST(XmlReaderTest, TextIsUnescapedAndKeptWhole) {
    const auto root = XmlReader::read(
        "<R><A>x&lt;/RefName&gt;&lt;Evil/&gt; &amp; &quot;q&quot; &apos;a&apos;</A>"
        "<B>  padded  </B><C><![CDATA[<raw>]]>&#65;&#x42;</C><D>caf\xC3\xA9</D></R>");
    ASSERT_TRUE(root);
    // References are decoded after the markup has been recognised, so an escaped closing tag
    // inside the text stays text and creates no Evil element.
    EXPECT_EQ(root->childText("A"), "x</RefName><Evil/> & \"q\" 'a'");
    EXPECT_EQ(root->childText("B"), "  padded  ");
    // A CDATA section and character references join into one text: the raw "<raw>", then decimal
    // 65 as A and hexadecimal 42 as B.
    EXPECT_EQ(root->childText("C"), "<raw>AB");
    EXPECT_EQ(root->childText("D"), "caf\xC3\xA9");
}

TEST(XmlReaderTest, RefusesWholeWhatItCannotRead) {
    // Balanced tags, so nesting is the one thing wrong with it and a depth error cannot be
    // confused with a malformed one.
    const std::string deep = [] {
        std::string s;
        for (int i = 0; i < 10000; ++i)
            s += "<a>";
        for (int i = 0; i < 10000; ++i)
            s += "</a>";
        return s;
    }();
    // Nests exactly kMaxDepth elements. It is built from the constant, so the boundary checks
    // follow if the limit changes.
    const std::string deepJustInside = [] {
        std::string s;
        for (std::size_t i = 0; i < XmlReader::kMaxDepth; ++i)
            s += "<a>";
        for (std::size_t i = 0; i < XmlReader::kMaxDepth; ++i)
            s += "</a>";
        return s;
    }();
    const std::string deepJustOutside = "<b>" + deepJustInside + "</b>";
    // The text alone fills kMaxBytes, and the two tags add 7 bytes that push it over.
    const std::string huge = "<a>" + std::string(XmlReader::kMaxBytes, 'x') + "</a>";
    // Flat and well formed, so depth plays no part: 300,000 siblings of 4 bytes each come to about
    // 1.2 MB and must be refused as too large.
    const std::string manyElements = [] {
        std::string s = "<a>";
        for (int i = 0; i < 300000; ++i)
            s += "<b/>";
        return s + "</a>";
    }();
    struct Case {
        const char* name;
        std::string input;
        XmlReadError expected;
    };
    // The expected code matters as much as the refusal. A bare ampersand is a syntax error, a
    // well-formed reference to an undeclared name is an entity error, and a document with a DTD
    // reports the DTD even when its entities are declared and used correctly.
    const Case cases[] = {
        {"empty", "", XmlReadError::malformed},
        {"not XML", "HTTP/1.1 500 Internal error", XmlReadError::malformed},
        {"text then XML", "garbage<a/>", XmlReadError::malformed},
        {"unclosed", "<a><b>text</b>", XmlReadError::malformed},
        {"mismatched", "<a><b></a></b>", XmlReadError::malformed},
        {"two roots", "<a/><b/>", XmlReadError::malformed},
        {"bad attribute", "<a x=1/>", XmlReadError::malformed},
        {"truncated declaration", "<?xml version=\"1.0\"", XmlReadError::malformed},
        {"lone ampersand", "<a>fish & chips</a>", XmlReadError::malformed},
        {"10,000 nested elements", deep, XmlReadError::tooDeep},
        {"one past the depth limit", deepJustOutside, XmlReadError::tooDeep},
        {"DTD declaring an entity", "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"expanded\">]><a>&e;</a>",
         XmlReadError::dtd},
        {"entity expansion bomb",
         "<!DOCTYPE a [<!ENTITY x \"xxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;&x;&x;&x;&x;\">]><a>&y;&y;</a>",
         XmlReadError::dtd},
        {"external entity", "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", XmlReadError::dtd},
        {"undeclared entity", "<a>&e;</a>", XmlReadError::entity},
        {"over the size limit", huge, XmlReadError::tooLarge},
        {"too many elements", manyElements, XmlReadError::tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at none, so a read that fails without setting the error shows up as a mismatch.
        XmlReadError error = XmlReadError::none;
        EXPECT_FALSE(XmlReader::read(c.input, &error));
        EXPECT_EQ(error, c.expected) << xmlReadErrorName(error);
    }
    // The limit itself is still read.
    XmlReadError error = XmlReadError::tooDeep;
    // The error variable starts at tooDeep on purpose: a successful read has to reset it to none,
    // not leave the earlier value standing.
    EXPECT_TRUE(XmlReader::read(deepJustInside, &error));
    EXPECT_EQ(error, XmlReadError::none);
}

TEST(XmlReaderTest, EveryTruncationOfAReplyIsRefusedOrReadWhole) {
    const std::string reply =
        "<?xml version=\"1.0\"?><Topology><Node><Entry><Name>S_{7}</Name></Entry>"
        "<Entry><Name a=\"&amp;\">S_{8}</Name></Entry></Node></Topology>";
    // Runs from the empty input to the reply without its final ">". The cuts fall inside the
    // declaration, tag names, attribute values and the &amp; reference. Each piece is a view into
    // the longer string, so the rest of the reply still follows in memory and the reader must stop
    // at the given length.
    for (std::size_t cut = 0; cut < reply.size(); ++cut) {
        SCOPED_TRACE(cut);
        // Every proper prefix is incomplete: no tree, not a part of one.
        EXPECT_FALSE(XmlReader::read(std::string_view(reply).substr(0, cut)));
    }
    const auto whole = XmlReader::read(reply);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->child("Node")->childList("Entry").size(), 2u);
}

TEST(XmlReaderTest, EscapeAndUnescapeRoundTrip) {
    struct Case {
        const char* input;
        const char* escaped;
    };
    // The "&amp;" row guards against decoding twice: it escapes to "&amp;amp;", and one pass must
    // give back "&amp;", not a bare ampersand.
    const Case cases[] = {
        {"Lobby", "Lobby"},
        {"x</RefName><Evil/>", "x&lt;/RefName&gt;&lt;Evil/&gt;"},
        {"a&b \"c\" 'd'", "a&amp;b &quot;c&quot; &apos;d&apos;"},
        {"&amp;", "&amp;amp;"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(xmlEscape(c.input), c.escaped);
        EXPECT_EQ(xmlUnescape(c.escaped), c.input);
        // Sends the escaped text through the reader too, so the helpers and the parser must agree
        // on the same rules; the empty row also shows that an element without content has empty
        // text.
        const auto root = XmlReader::read("<a>" + xmlEscape(c.input) + "</a>");
        ASSERT_TRUE(root);
        EXPECT_EQ(root->text, c.input);
    }
    // Unknown or unfinished references stay as they are; controls XML cannot hold are left out.
    EXPECT_EQ(xmlUnescape("&nbsp; &amp &#65; &"), "&nbsp; &amp &#65; &");
    // The literal is split because a hexadecimal escape takes every hex digit after it, and "b" is
    // one. The length 7 counts a, the control, b, tab, c, newline and d; tab and newline survive,
    // as XML allows them.
    EXPECT_EQ(xmlEscape(std::string("a\x01"
                                    "b\tc\nd",
                                    7)),
              "ab\tc\nd");
}

}  // namespace
}  // namespace platform
