/*
 * Exercises the pull reader end to end by turning what it reports into text. The dump helper steps
 * a reader until it ends or fails and renders each node, any warning and the final outcome as one
 * string, which most reader tests compare with a literal; dumpText does the same for a document
 * held in memory. Other tests call the accessors directly to check namespaces, reopening, buffer
 * growth and stored settings. Streams that deliver a few bytes per read force refills in the
 * middle of tokens, and their results must equal those of reading from memory.
 */
#include <kofxml_minireader.h>

#include <kemsb_tricklestreambuf.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using kofxml::AttributeRecord;
using kofxml::MiniReader;
using kofxml::NamespaceRegistry;
using kofxml::PrefixBindings;
using kofxml::Reader;
using kofxml::ReaderError;

// Hands out at most a chunk of bytes per read (see kemsb::TrickleStreamBuf).
using TrickleBuf = kemsb::TrickleStreamBuf;

// Gives the one-letter code that starts each node in a dump string. Kinds without a code,
// e_NODE_TYPE_NONE among them, become "?", so an unexpected kind shows up as a mismatch in the
// compared text.
const char *shortKind(int kind)
{
    switch (kind) {
      case Reader::e_NODE_TYPE_ELEMENT: return "E";
      case Reader::e_NODE_TYPE_TEXT: return "T";
      case Reader::e_NODE_TYPE_CDATA: return "C";
      case Reader::e_NODE_TYPE_PROCESSING_INSTRUCTION: return "P";
      case Reader::e_NODE_TYPE_COMMENT: return "M";
      case Reader::e_NODE_TYPE_WHITESPACE: return "W";
      case Reader::e_NODE_TYPE_END_ELEMENT: return "/";
      case Reader::e_NODE_TYPE_XML_DECLARATION: return "X";
      default: return "?";
    }
}

// One line per node: kind, name, [value], depth, "/" for self-closing,
// then "END" or "FAIL line.col message".
std::string dump(Reader &reader)
{
    std::string out;
    // The bound turns a reader that never finishes into the result "LOOP" instead of a hanging
    // test. It has to stay above the longest document dumped here: LinesAndColumnsAcrossRefills
    // yields 6002 nodes before its failure.
    for (int i = 0; i < 10000; ++i) {
        int rc = reader.readNext();
        if (rc == 1) {
            return out + "END";
        }
        // A failing step adds no node, so the string keeps the nodes read before it: "<a></b>"
        // gives "E:a(1) " and then "FAIL 1.8 ...".
        if (rc != 0) {
            const ReaderError &e = reader.lastError();
            return out + "FAIL " + std::to_string(e.lineNumber()) + "." +
                   std::to_string(e.columnNumber()) + " " + e.message();
        }
        out += shortKind(reader.currentKind());
        // Text, comment and whitespace nodes have a null name, and appending a null pointer to a
        // string is undefined, hence the test.
        if (reader.currentName()) {
            out += std::string(":") + reader.currentName();
        }
        // Null and empty differ in the output: a processing instruction without a value prints no
        // brackets at all, while an empty value would print "[]".
        if (reader.currentValue()) {
            out += std::string("[") + reader.currentValue() + "]";
        }
        out += "(" + std::to_string(reader.currentDepth()) + ")";
        // A self-closing element is reported as a single node with no end node after it, so the
        // slash is the only trace of its closing: "<a><b/></a>" gives "E:b(2)/" followed directly
        // by "/:a(1)".
        if (reader.isSelfClosing()) {
            out += "/";
        }
        // The error record describes the current step alone, so a warning has to be picked up
        // here, before the next readNext call.
        if (reader.lastError().severity() == ReaderError::e_WARNING) {
            out += "{W " + reader.lastError().message() + "}";
        }
        out += " ";
    }
    return out + "LOOP";
}

// Passes the size explicitly, so a text with a NUL byte inside reaches the reader whole. An empty
// text yields "OPEN FAILED", because openBuffer refuses a size of 0.
std::string dumpText(const std::string &text)
{
    MiniReader reader;
    if (0 != reader.openBuffer(text.data(), text.size(), "t.xml", nullptr)) {
        return "OPEN FAILED";
    }
    return dump(reader);
}

struct Case {
    const char *input;
    const char *expected;
};

TEST(MiniReader, NodeSequences)
{
    // Depth counts the open elements, plus one for a node that is not an element: text inside the
    // root has depth 2, and blanks before or after the root have depth 1. In the entity cases,
    // unknown names, "&#0;", a capital "&#X41;" and a reference without ";" stay as written, while
    // numbers that are no valid character vanish: 1114112 is one above the highest code point
    // 0x10FFFF, and 0xD800 is a surrogate. "&#233;" becomes the two UTF-8 bytes C3 A9.
    const Case cases[] = {
        {"<a><b/></a>", "E:a(1) E:b(2)/ /:a(1) END"},
        {"  <a/>", "W[  ](1) E:a(1)/ END"},
        {"<a/>\n", "E:a(1)/ W[\n](1) END"},
        {"<?xml version=\"1.0\"?><a/>",
         "X:xml[version=\"1.0\"](1) E:a(1)/ END"},
        {"<!DOCTYPE a [x]><a/>", "E:a(1)/ END"},
        {"<!-- c --><a><![CDATA[<&>]]></a>",
         "M[ c ](1) E:a(1) C[<&>](2) /:a(1) END"},
        {"<a><?pi ?><?pi?><?pi v?></a>",
         "E:a(1) P:pi(2) P:pi(2) P:pi[v](2) /:a(1) END"},
        {"<a>x &amp; &#65;&#x42; &foo; &#0;</a>",
         "E:a(1) T[x & AB &foo; &#0;](2) /:a(1) END"},
        {"<a>&#1114112;&#99999999999999999999;&#x41;&#X41;&lt</a>",
         "E:a(1) T[A&#X41;&lt](2) /:a(1) END"},
        {"<a>&#xD800;|&#233;</a>", "E:a(1) T[|\xC3\xA9](2) /:a(1) END"},
        {"<a >  </a >", "E:a(1) W[  ](2) /:a(1) END"},
        {"<a\n/>", "E:a(1)/ END"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, dumpText(c.input)) << c.input;
    }
}

TEST(MiniReader, Errors)
{
    // The reported column is the number of bytes consumed on the line plus one. "<a></b>" fails at
    // 1.8 because all 7 bytes are consumed before the names are compared; "< a/>" fails at 1.2,
    // after the "<" alone; in the last case the 4 bytes of "</a>" on the third line give 3.5.
    // Messages are compared character by character, so any rewording in the reader has to be
    // repeated here.
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>", "X:xml[version=\"1.0\"](1) "
                                    "FAIL 1.22 Root Element not found"},
        {" <?xml v?><a/>",
         "W[ ](1) FAIL 1.11 The XML declaration is unexpected"},
        {"<a/><b/>", "E:a(1)/ FAIL 1.6 Only one root element is allowed: 'b'"},
        {"<a/>x", "E:a(1)/ FAIL 1.6 Text out of root element"},
        {"<a></b>",
         "E:a(1) FAIL 1.8 Opening and closing tag mismatch': 'b'"},
        {"<a>", "E:a(1) FAIL 1.4 No End Element tags for the Element: 'a'"},
        {"   ", "FAIL 1.4 No root element"},
        {"\xEF\xBB\xBF<a/>", "FAIL 1.1 No root element"},
        {"<!-- only -->", "M[ only ](1) FAIL 1.14 Root Element not found"},
        {"<a x=\"1\"y=\"2\"/>",
         "FAIL 1.10 No space before attribute : 'y'"},
        {"<a x=1/>",
         "FAIL 1.6 Attribute value must start with ' or \""},
        {"<a x=\"1/>", "FAIL 1.10 Attribute value must end with ' or \""},
        {"<a x/>", "FAIL 1.6 No '=' after Attribute Name"},
        {"<a x>", "FAIL 1.5 No '=' after Attribute Name"},
        {"< a/>", "FAIL 1.2 Invalid tag character: ' '"},
        {"<a", "FAIL 1.3 Unexpected end of document, expected >: 'a'"},
        {"<a x='1'", "FAIL 1.9 Unexpected end of document, expected >"},
        {"<a x", "FAIL 1.5 Invalid Attribute Name"},
        {"<a/ >", "FAIL 1.4 No '>' for Element: 'a'"},
        {"</a>", "FAIL 1.5 no opening tag for closing tag"},
        {"<a></a x>", "E:a(1) FAIL 1.8 No '>' for Element"},
        {"<a><!-- x</a>", "E:a(1) FAIL 1.14 No closing tag for comment"},
        {"<a><![CDATA[x</a>", "E:a(1) FAIL 1.18 No closing tag for CDATA"},
        {"<!DOCTYPE a", "FAIL 1.12 No closing tag for "},
        {"<a><!FOO bar></a>",
         "E:a(1) FAIL 1.9 Unrecognized construst: 'FOO'"},
        {"<a><?pi", "E:a(1) FAIL 1.8 Invalid PI name"},
        {"<a><?pi x", "E:a(1) FAIL 1.10 Invalid PI value"},
        {"<a><?pi?x", "E:a(1) FAIL 1.9 No closing tag for PI: 'pi'"},
        {"<a><", "E:a(1) FAIL 1.5 Syntax error - Unexpected End of Data"},
        {"<a>\n  <b>\n</a>",
         "E:a(1) W[\n  ](2) E:b(2) W[\n](3) "
         "FAIL 3.5 Opening and closing tag mismatch': 'a'"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, dumpText(c.input)) << c.input;
    }
}

TEST(MiniReader, FailureIsStickyUntilReopened)
{
    MiniReader  reader;
    std::string bad = "<a></b>";
    ASSERT_EQ(0, reader.openBuffer(bad.data(), bad.size(), "u", nullptr));
    EXPECT_EQ(0, reader.readNext());
    // The first failure comes from the mismatched end tag; the second call reads nothing new and
    // must repeat -1 with the error record still filled in.
    EXPECT_EQ(-1, reader.readNext());
    EXPECT_EQ(-1, reader.readNext());
    EXPECT_EQ(Reader::e_NODE_TYPE_NONE, reader.currentKind());
    EXPECT_EQ(ReaderError::e_ERROR, reader.lastError().severity());
    EXPECT_EQ("u", reader.lastError().source());
    // A failed reader still counts as open, so opening it again is refused until close has been
    // called.
    EXPECT_EQ(-1, reader.openBuffer(bad.data(), bad.size(), "u", nullptr));
    reader.close();
    EXPECT_FALSE(reader.isOpen());
    std::string good = "<a/>";
    ASSERT_EQ(0, reader.openBuffer(good.data(), good.size(), "v", nullptr));
    // A successful open must also clear the error left by the previous document, or the first step
    // would appear to carry it.
    EXPECT_EQ(ReaderError::e_NONE, reader.lastError().severity());
    EXPECT_EQ("E:a(1)/ END", dump(reader));
    EXPECT_EQ(1, reader.readNext());   // the end is reported again
}

TEST(MiniReader, OpenFailures)
{
    MiniReader reader;
    EXPECT_EQ(-1, reader.openBuffer(nullptr, 3, "u", nullptr));
    EXPECT_EQ(-1, reader.openBuffer("<a/>", 0, "u", nullptr));
    EXPECT_EQ(-1, reader.openStream(nullptr, "u", nullptr));
    // Not null, but the first read gets no byte, which counts as a failure to open and must leave
    // the reader closed.
    std::stringbuf empty("");
    EXPECT_EQ(-1, reader.openStream(&empty, "u", nullptr));
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(-1, reader.openFile("/nonexistent/x.xml", nullptr));
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(-1, reader.readNext());
}

TEST(MiniReader, OpenFileAndEncoding)
{
    // The inner block destroys the output stream, and so flushes and closes the file, before the
    // reader opens it.
    std::string path = ::testing::TempDir() + "kofxml_minireader.xml";
    {
        std::ofstream out(path);
        out << "<a>\n<b k='v'/></a>";
    }
    MiniReader reader;
    ASSERT_EQ(0, reader.openFile(path.c_str(), "UTF-8"));
    EXPECT_STREQ("UTF-8", reader.encoding());
    EXPECT_EQ(path, reader.baseUrl());
    EXPECT_EQ("E:a(1) W[\n](2) E:b(2)/ /:a(1) END", dump(reader));
    // Closed before the removal, since some platforms refuse to delete a file that is still open.
    reader.close();
    std::remove(path.c_str());
}

TEST(MiniReader, Namespaces)
{
    {
        MiniReader  reader;
        // Ids follow the order of registration: u1 gets 0 and u2 gets 1. The empty declaration on
        // b switches the default namespace off for that element, giving -1. The xsi prefix is used
        // without being declared and still resolves.
        std::string text = "<a xmlns=\"u1\"><b xmlns=\"\"/><p:c xmlns:p='u2' "
                           "p:x='1' q:y='2' xmlns:q='u3' z='3' xsi:nil='true'"
                           "/></a>";
        ASSERT_EQ(0, reader.openBuffer(text.data(), text.size(), "u", 0));
        ASSERT_EQ(0, reader.readNext());
        EXPECT_EQ(0, reader.currentNamespaceId());
        EXPECT_STREQ("u1", reader.currentNamespaceUri());
        EXPECT_EQ(nullptr, reader.currentPrefix());
        ASSERT_EQ(0, reader.readNext());
        EXPECT_EQ(-1, reader.currentNamespaceId());
        EXPECT_STREQ("", reader.currentNamespaceUri());
        ASSERT_EQ(0, reader.readNext());
        EXPECT_STREQ("c", reader.currentLocalName());
        EXPECT_STREQ("p", reader.currentPrefix());
        EXPECT_EQ(1, reader.currentNamespaceId());
        EXPECT_STREQ("u2", reader.currentNamespaceUri());
        EXPECT_EQ(6, reader.attributeCount());
        AttributeRecord record;
        ASSERT_EQ(0, reader.attributeAt(&record, 0));
        EXPECT_EQ(AttributeRecord::e_NAMESPACE_DECLARATION, record.flags());
        EXPECT_STREQ("xmlns", record.prefix());
        EXPECT_STREQ("p", record.localName());
        EXPECT_EQ(int(NamespaceRegistry::e_XMLNS), record.namespaceId());
        // q:y is resolved after the whole tag: the later declaration holds.
        ASSERT_EQ(0, reader.findAttribute(&record, "q:y"));
        EXPECT_STREQ("u3", record.namespaceUri());
        EXPECT_STREQ("q", record.prefix());
        EXPECT_STREQ("2", record.value());
        // The same attributes are now looked up by local name with a namespace id, and then with a
        // URI. Id 1 is u2, the namespace bound to p; the search further down for "x" with id 2
        // must return 1, meaning not found.
        ASSERT_EQ(0, reader.findAttribute(&record, "x", 1));
        EXPECT_STREQ("1", record.value());
        ASSERT_EQ(0, reader.findAttribute(&record, "y", "u3"));
        EXPECT_STREQ("q:y", record.qualifiedName());
        // An attribute without a prefix does not inherit the default namespace: z has id -1
        // although u1 is the default in scope. Its prefix is an empty string, whereas the
        // element's currentPrefix is null when there is none.
        ASSERT_EQ(0, reader.findAttribute(&record, "z", -1));
        EXPECT_STREQ("", record.prefix());
        EXPECT_STREQ("", record.namespaceUri());
        ASSERT_EQ(0, reader.findAttribute(&record, "nil",
                                          NamespaceRegistry::k_XSI_URI));
        EXPECT_EQ(AttributeRecord::e_XSI_PREFIX, record.flags());
        EXPECT_EQ(1, reader.findAttribute(&record, "x", 2));
        // Six attributes have the indexes 0 to 5, declarations included, so 6 is the first one out
        // of range.
        EXPECT_EQ(1, reader.attributeAt(&record, 6));
        ASSERT_EQ(0, reader.readNext());   // </a>
        // The bindings of an element still hold while its end tag is the current node, so a
        // reports u1 here as it did at its start tag.
        EXPECT_EQ(0, reader.currentNamespaceId());
        EXPECT_EQ(1, reader.readNext());
    }
    {
        // Undefined prefixes: a warning that lives one step with the
        // reader's own bindings...
        EXPECT_EQ("E:p:a(1)/{W Undefined namespace for prefix: 'p:a'} END",
                  dumpText("<p:a/>"));
        EXPECT_EQ("E:a(1)/{W Prefix is not defined: 'p:x'} END",
                  dumpText("<a p:x='1'/>"));
        // The closing node of a carries no warning, which shows that the record is cleared between
        // steps.
        EXPECT_EQ("E:a(1) E:b(2)/{W Prefix is not defined: 'p:x'} "
                  "/:a(1) END",
                  dumpText("<a><b p:x='1'/></a>"));
    }
    {
        // ... and an error with the caller's bindings.
        NamespaceRegistry registry;
        // Declared before the reader, so the bindings are destroyed after it, as the reader keeps
        // a pointer to them.
        PrefixBindings    bindings(&registry);
        MiniReader        reader;
        reader.setPrefixBindings(&bindings);
        EXPECT_EQ(&bindings, reader.prefixBindings());
        std::string text = "<p:a/>";
        ASSERT_EQ(0, reader.openBuffer(text.data(), text.size(), "u", 0));
        EXPECT_EQ("FAIL 1.7 Undefined namespace for prefix: 'p:a'",
                  dump(reader));
        reader.close();
        // Bound between close and open: with p known beforehand, the document that has just failed
        // reads without a problem.
        bindings.bind("p", "urn:p");
        ASSERT_EQ(0, reader.openBuffer(text.data(), text.size(), "u", 0));
        EXPECT_EQ("E:p:a(1)/ END", dump(reader));
        EXPECT_EQ(1, bindings.numBindings());   // open does not clear them
        reader.setPrefixBindings(nullptr);
        EXPECT_EQ(nullptr, reader.prefixBindings());
    }
}

TEST(MiniReader, MostSevereFirstProblemWins)
{
    ReaderError error;
    // The record is replaced only by a higher severity. Among equals the first one stays, so the
    // second warning and the later error change neither the message nor the position.
    error.set(ReaderError::e_WARNING, 1, 2, "s", "first warning");
    error.set(ReaderError::e_WARNING, 3, 4, "s", "second warning");
    EXPECT_EQ("first warning", error.message());
    error.set(ReaderError::e_ERROR, 5, 6, "s", "an error");
    error.set(ReaderError::e_ERROR, 7, 8, "s", "later error");
    EXPECT_EQ("an error", error.message());
    EXPECT_EQ(5, error.lineNumber());
    std::ostringstream out;
    error.print(out);
    EXPECT_EQ("s:5.6: Error: an error", out.str());
    error.reset();
    std::ostringstream none;
    error.print(none);
    EXPECT_EQ("", none.str());
    EXPECT_STREQ("Fatal Error", ReaderError::severityName(3));
    EXPECT_STREQ("Unknown Error", ReaderError::severityName(7));
}

TEST(MiniReader, NodeKindNames)
{
    EXPECT_STREQ("NODE_TYPE_NONE", Reader::nodeKindName(0));
    EXPECT_STREQ("NODE_TYPE_END_ELEMENT", Reader::nodeKindName(14));
    EXPECT_STREQ("NODE_TYPE_XML_DECLARATION", Reader::nodeKindName(16));
    // 17 lies just above the highest named kind and -1 just below the lowest, so both ends of the
    // range check are covered.
    EXPECT_STREQ("(* UNKNOWN NODE TYPE *)", Reader::nodeKindName(17));
    EXPECT_STREQ("(* UNKNOWN NODE TYPE *)", Reader::nodeKindName(-1));
}

// A document whose name, attribute value and text each exceed the initial
// buffer, read through a stream that delivers 3 bytes at a time and from
// memory: both give the same nodes and the same positions.
TEST(MiniReader, LargeNodesAcrossRefills)
{
    const std::string name(9000, 'n');
    const std::string value(10000, 'v');
    const std::string text(20000, 't');
    // The start tag alone takes more than 19000 bytes, and its name and value must be available
    // together, so the buffer has to grow beyond its initial 8192 bytes while both texts remain
    // correct.
    const std::string doc = "<r>\n<" + name + " a='" + value + "'>" + text +
                            "&amp;</" + name + ">\n<!--" + text + "--></r>";
    const std::string expected =
        "E:r(1) W[\n](2) E:" + name + "(2) T[" + text + "&](3) /:" + name +
        "(2) W[\n](2) M[" + text + "](2) /:r(1) END";
    // The last size is larger than the whole document, so the stream sets no limit of its own
    // there; 3 bytes cut even short delimiters such as "<!--" into pieces.
    for (std::size_t chunk : {std::size_t(3), std::size_t(4096),
                              std::size_t(1) << 20}) {
        TrickleBuf buf(doc, chunk);
        MiniReader reader;
        ASSERT_EQ(0, reader.openStream(&buf, "s", nullptr));
        ASSERT_EQ(0, reader.readNext());
        ASSERT_EQ(0, reader.readNext());
        ASSERT_EQ(0, reader.readNext());
        AttributeRecord record;
        ASSERT_EQ(0, reader.findAttribute(&record, "a"));
        EXPECT_EQ(value, record.value()) << chunk;
        EXPECT_EQ(name, reader.currentName());
        EXPECT_GT(reader.bufferSize(), std::size_t(8192));
        reader.close();
        TrickleBuf again(doc, chunk);
        ASSERT_EQ(0, reader.openStream(&again, "s", nullptr));
        EXPECT_EQ(expected, dump(reader)) << chunk;
    }
    EXPECT_EQ(expected, dumpText(doc));
}

// A stream that delivers one byte per read must not make a large node cost
// quadratic copying (a megabyte would then take minutes).
TEST(MiniReader, LargeNodeFromAByteAtATimeStream)
{
    // 1048576 characters. Copying everything read so far at each one-byte read would move about
    // 2^39 bytes, so such a regression shows as a very long run and not as a failed check.
    const std::string text(1 << 20, 'x');
    TrickleBuf        buf("<a>" + text + "</a>", 1);
    MiniReader        reader;
    ASSERT_EQ(0, reader.openStream(&buf, "s", nullptr));
    ASSERT_EQ(0, reader.readNext());
    ASSERT_EQ(0, reader.readNext());
    EXPECT_EQ(text, reader.currentValue());
    ASSERT_EQ(0, reader.readNext());
    EXPECT_EQ(1, reader.readNext());
}

TEST(MiniReader, LinesAndColumnsAcrossRefills)
{
    std::string doc = "<r>";
    for (int i = 0; i < 3000; ++i) {
        doc += "\n <e k='a\nb'/>";
    }
    doc += "\n</x>";
    TrickleBuf buf(doc, 7);
    MiniReader reader;
    ASSERT_EQ(0, reader.openStream(&buf, "s", nullptr));
    std::string result = dump(reader);
    EXPECT_EQ("FAIL 6002.5 Opening and closing tag mismatch': 'x'",
              result.substr(result.rfind("FAIL")));
}

TEST(MiniReader, DeepNestingGrowsTheElementStack)
{
    std::string doc;
    // Each element has its own name, so a stack that mixed up entries while growing would cause a
    // tag mismatch and end the loop with -1 instead of 1.
    for (int i = 0; i < 500; ++i) {
        doc += "<e" + std::to_string(i) + ">";
    }
    for (int i = 499; i >= 0; --i) {
        doc += "</e" + std::to_string(i) + ">";
    }
    MiniReader reader;
    ASSERT_EQ(0, reader.openBuffer(doc.data(), doc.size(), "s", nullptr));
    int maxDepth = 0;
    int rc;
    while (0 == (rc = reader.readNext())) {
        maxDepth = std::max(maxDepth, reader.currentDepth());
    }
    EXPECT_EQ(1, rc);
    EXPECT_EQ(500, maxDepth);
}

TEST(MiniReader, StoresResolverAndFlags)
{
    MiniReader reader;
    int        calls = 0;
    reader.setEntityResolver([&](const char *, const char *) {
        ++calls;
        return kyrma::ManagedPtr<std::streambuf>();
    });
    reader.setFlags(42);
    EXPECT_EQ(42, reader.flags());
    std::string doc = "<a/>";
    ASSERT_EQ(0, reader.openBuffer(doc.data(), doc.size(), "s", nullptr));
    EXPECT_EQ("E:a(1)/ END", dump(reader));
    EXPECT_EQ(std::size_t(8192), reader.bufferSize());   // no growth
    EXPECT_EQ(0, calls);   // stored, never called by the reader
    Reader::EntityResolver resolver = reader.entityResolver();
    ASSERT_TRUE(resolver);
    // The accessor returns a resolver that shares the captured counter, so calling it proves that
    // the function stored earlier is the one handed back.
    resolver("x", "y");
    EXPECT_EQ(1, calls);
}

// Every truncation and every single-byte change of a few documents: the
// reader ends each with 1 or -1, never crashes or loops.
TEST(MiniReader, EveryTruncationAndByteChange)
{
    const std::string docs[] = {
        "<?xml version='1.0'?><!DOCTYPE r><r xmlns='u' xmlns:p='v' "
        "p:a='1&amp;2' b=\"&#x41;\"><p:c>t&lt;&#65;</p:c><!--c-->"
        "<![CDATA[x]]><?pi v?><d/></r>\n",
        "<a><b x='1' y='2'/><c>text &gt; more</c></a>",
    };
    const char replacements[] = {'<', '>', '/', '!', '?', '&', ';', '#',
                                 '\'', '"', '=', ':', ' ', '\n', 0, 'x',
                                 '-', '[', ']'};
    for (const std::string &doc : docs) {
        for (std::size_t n = 0; n <= doc.size(); ++n) {
            std::string text = doc.substr(0, n);
            // A length of 0 would only test the refusal to open, which OpenFailures already
            // covers.
            if (text.empty()) {
                continue;
            }
            std::string result = dumpText(text);
            // None of the documents contains "LOOP", so finding it can only mean that dump ran
            // into its step limit.
            EXPECT_EQ(std::string::npos, result.find("LOOP")) << text;
        }
        for (std::size_t i = 0; i < doc.size(); ++i) {
            for (char r : replacements) {
                std::string text = doc;
                text[i]          = r;
                std::string result = dumpText(text);
                EXPECT_EQ(std::string::npos, result.find("LOOP")) << text;
                // The changed text is read again 5 bytes at a time and must give the identical
                // string, error position included. The two readers are opened with different URLs,
                // which does not matter because dump leaves the source out.
                TrickleBuf buf(text, 5);
                MiniReader reader;
                ASSERT_EQ(0, reader.openStream(&buf, "s", nullptr));
                EXPECT_EQ(result, dump(reader)) << text;
            }
        }
    }
}

}  // namespace
