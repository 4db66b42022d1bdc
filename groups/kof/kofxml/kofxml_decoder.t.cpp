/*
 * Runs the XML decoder over small in-memory documents and compares the decoded record, the return
 * code, the counters and the exact diagnostic text. A recursive record type has a hand-written
 * context that picks a decoding context for each child by name and recurses for nested records. A
 * shared helper does one whole decode (open the stream, find the root, parse it) and checks each
 * time that the nesting budget came back to its start value. Other tests drive a decoder directly,
 * to reuse it on a second stream, to feed it problem records or to measure stack use per level.
 */
#include <kofxml_decoder.h>

#include <kofxml_decoderoptions.h>
#include <kofxml_minireader.h>
#include <kofxml_typesparserutil.h>

#include <kofber_codeclimits.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kofxml::Decoder;
using kofxml::Decoder_ElementContext;

// A small record type with hand-written contexts, as the generated codec
// instances would write them.
struct Item {
    int                        id = 0;
    std::string                name;
    std::optional<std::string> note;
    std::vector<char>          data;   // base64 (default mode)
    std::vector<char>          hex;    // hexadecimal
    std::vector<char>          bytes;  // one element per byte (decimal)
    std::vector<int>           list;
    // A vector of the type being defined is allowed because std::vector accepts an incomplete
    // element type until its members are used.
    std::vector<Item>          children;
};

// Parses the text between the outer white space: for " 7 " both b and e are 1, so one character is
// passed on. Blank text returns -1 and leaves the result as it was; that test has to come before b
// is used as an offset.
int trimmedInt(int *result, const char *text, std::size_t length)
{
    std::string s(text, length);
    std::size_t b = s.find_first_not_of(" \t\r\n");
    std::size_t e = s.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return -1;
    }
    return kofxml::TypesParserUtil::parseInt(result, s.data() + b,
                                             int(e + 1 - b));
}

// Handles one record element. A nested record gets a further instance on the stack, so nesting in
// the document becomes recursion through parseElement. The target is borrowed and must outlive the
// context.
class ItemContext : public Decoder_ElementContext {
  public:
    explicit ItemContext(Item *target) : d_target_p(target) {}

    int onStart(Decoder *) override { return 0; }
    int onEnd(Decoder *) override { return 0; }
    // White space between child elements is accepted, and so is empty text; anything else directly
    // inside a record fails.
    int onCharacters(const char *text, std::size_t length, Decoder *) override
    {
        return std::string(text, length).find_first_not_of(" \t\r\n") ==
                       std::string::npos
                   ? 0
                   : -1;
    }
    // Attributes other than "id" are ignored and count as success, whereas an unparsable id fails.
    int onAttribute(const char *name, const char *value, std::size_t length,
                    Decoder *) override
    {
        if (std::string(name) == "id") {
            return trimmedInt(&d_target_p->id, value, length);
        }
        return 0;
    }
    int onChild(const char *name, Decoder *decoder) override
    {
        // Each branch builds its context as a local. That is long enough, since parseElement
        // consumes the whole child before it returns.
        const std::string n(name);
        if (n == "name") {
            // Mode 0 falls in the string context's default branch, which is plain text.
            kofxml::Decoder_StdStringContext<std::string> c(&d_target_p->name,
                                                            0);
            return decoder->parseElement(&c);
        }
        if (n == "note") {
            // The value context is made only when the nullable context calls the lambda, so a nil
            // element never touches the member. It is held outside the lambda because the nullable
            // context keeps the returned pointer and forwards to it until the element ends.
            std::optional<kofxml::Decoder_StdStringContext<std::string>> inner;
            kofxml::Decoder_NillableContext c([&]() {
                d_target_p->note.emplace();
                inner.emplace(&*d_target_p->note, 4);
                return &*inner;
            });
            return decoder->parseElement(&c);
        }
        if (n == "data" || n == "hex") {
            // Mode 0 selects base64 for a byte vector, unlike for a string, and mode 2 selects
            // hexadecimal.
            kofxml::Decoder_StdVectorCharContext<std::vector<char>> c(
                n == "data" ? &d_target_p->data : &d_target_p->hex,
                n == "data" ? 0 : 2);
            return decoder->parseElement(&c);
        }
        if (n == "byte") {
            // Low bits 1 without the list bit make each element one item, so repeated elements
            // append to the vector and do not replace it.
            return kofxml::Decoder_ByteVectorUtil::decodeMember(
                decoder, &d_target_p->bytes, 1);
        }
        if (n == "list") {
            using Parser = kofxml::Decoder_ListParser<std::vector<int>>;
            kofxml::Decoder_PushParserContext<Parser, std::vector<int>> c(
                &d_target_p->list,
                Parser::ItemParser([](int *item, const char *t, int len) {
                    return kofxml::TypesParserUtil::parseInt(item, t, len);
                }));
            return decoder->parseElement(&c);
        }
        if (n == "child") {
            // The new entry stays at its address while it is decoded: deeper records go into its
            // own vector, and nothing is added to this one until parseElement returns. The entry
            // is added before the depth check and remains if the child fails.
            d_target_p->children.emplace_back();
            ItemContext c(&d_target_p->children.back());
            return decoder->parseElement(&c);
        }
        // Counting happens before parsing, so a self-closing unknown element counts too. What lies
        // inside a skipped element never comes back to this method and is not counted here.
        if (decoder->options()->skipUnknownElements()) {
            decoder->incrementUnknownElementCount();
            kofxml::Decoder_UnknownElementContext c;
            return decoder->parseElement(&c);
        }
        // The child is left unread; the non-zero result makes the decoder log that the sub-element
        // could not be decoded.
        return -1;
    }

  private:
    Item *d_target_p;
};

// A snapshot of the decoder's state after a decode. The messages are an owned copy, since the
// decoder and the text it hands out as a view end with the helper.
struct Result {
    int         rc;
    std::string messages;
    int         errors;
    int         warnings;
    int         unknown;
};

// Decodes the text into the item, which is not cleared first, so a caller can reuse one item to
// see what a second document leaves alone. The options are a private copy that lives as long as
// the decoder.
Result decode(const std::string     &text,
              Item                  *item,
              kofxml::DecoderOptions options = kofxml::DecoderOptions(),
              kofxml::ReaderError   *error   = nullptr)
{
    kofxml::MiniReader reader;
    Decoder            decoder(&options, &reader, error);
    std::stringbuf     input(text);
    int                rc = decoder.decodeStream(&input);
    // Without a root element there is nothing to parse, so the code from decodeStream is the
    // result.
    if (rc == 0) {
        ItemContext root(item);
        rc = decoder.parseElement(&root);
    }
    // Holds after failures as well, because each level must give back the depth it took however it
    // ends. The limit is clamped first, so an oversized setting is compared with the ceiling.
    EXPECT_EQ(kofber::CodecLimits::clampDepth(options.maxDepth()),
              decoder.remainingDepth())
        << "the remaining depth is restored";
    return {rc, std::string(decoder.loggedMessages()), decoder.errorCount(),
            decoder.warningCount(), decoder.unknownElementCount()};
}

TEST(Decoder, DecodesARecord)
{
    Item   item;
    Result r = decode(
        "<?xml version='1.0'?>\n"
        "<item id=' 7 ' xmlns='urn:x' xmlns:p='urn:p'>\n"
        "  <name>a &amp; b</name>\n"
        "  <note>n<!-- split -->ote</note>\n"
        "  <data>QUJD\nREVG</data>\n"
        "  <hex>0a 1B\n2c</hex>\n"
        "  <byte>65</byte><byte> -1 </byte>\n"
        "  <list>1 2<!-- c -->3\t4 </list>\n"
        "  <child id='2'><name><![CDATA[<x>]]></name></child>\n"
        "</item>",
        &item);
    EXPECT_EQ(0, r.rc) << r.messages;
    EXPECT_EQ("", r.messages);
    // The namespace declarations on the root do not reach the context as attributes; the id does,
    // with its spaces.
    EXPECT_EQ(7, item.id);
    EXPECT_EQ("a & b", item.name);
    ASSERT_TRUE(item.note);
    // The XML comment splits the text into "n" and "ote", which arrive in two calls and are
    // appended.
    EXPECT_EQ("note", *item.note);
    EXPECT_EQ(std::vector<char>({'A', 'B', 'C', 'D', 'E', 'F'}), item.data);
    // White space between digit pairs is skipped and both letter cases are accepted.
    EXPECT_EQ(std::vector<char>({0x0a, 0x1b, 0x2c}), item.hex);
    EXPECT_EQ(std::vector<char>({'A', char(-1)}), item.bytes);
    // The token cut between two text nodes continues: 2 and 3 make 23.
    EXPECT_EQ(std::vector<int>({1, 23, 4}), item.list);
    ASSERT_EQ(1u, item.children.size());
    EXPECT_EQ(2, item.children[0].id);
    EXPECT_EQ("<x>", item.children[0].name);
}

TEST(Decoder, SelfClosingWithoutAttributesLeavesTheTargetAlone)
{
    Item item;
    item.name = "kept";
    item.note = "kept too";
    item.data = {'x'};
    Result r  = decode("<item><name/><note/><data/></item>", &item);
    EXPECT_EQ(0, r.rc);
    // A self-closing element without attributes returns before its context starts, so the clearing
    // done in onStart never happens.
    EXPECT_EQ("kept", item.name);
    ASSERT_TRUE(item.note);
    EXPECT_EQ("kept too", *item.note);
    EXPECT_EQ(std::vector<char>({'x'}), item.data);
    // A self-closing root without attributes is not decoded at all.
    Item untouched;
    untouched.id = 5;
    EXPECT_EQ(0, decode("<item/>", &untouched).rc);
    EXPECT_EQ(5, untouched.id);
}

TEST(Decoder, NilHandling)
{
    Item   item;
    Result r = decode("<item xmlns:xsi='http://www.w3.org/2001/"
                      "XMLSchema-instance'><note xsi:nil='true'/></item>",
                      &item);
    EXPECT_EQ(0, r.rc) << r.messages;
    EXPECT_FALSE(item.note);
    // The item's note is still null here. The nil attribute alone would keep it so, but the text
    // that follows starts the value.
    r = decode("<item><note xsi:nil='true'>text</note></item>", &item);
    EXPECT_EQ(0, r.rc) << r.messages;
    ASSERT_TRUE(item.note);
    EXPECT_EQ("text", *item.note);
    Item other;
    // A fresh item is needed, because the note of the first one is already set and would prove
    // nothing.
    r = decode("<item><note xsi:nil='false'></note></item>", &other);
    EXPECT_EQ(0, r.rc) << r.messages;
    ASSERT_TRUE(other.note);   // any other attribute starts the value
    EXPECT_EQ("", *other.note);
}

TEST(Decoder, DepthLimit)
{
    kofxml::DecoderOptions options;
    options.setMaxDepth(1);
    Item   item;
    // With a limit of 1 even the root is refused. The attribute matters, as a bare self-closing
    // root would succeed without being decoded. The tag has 14 characters, so the position after
    // it is column 15.
    Result r = decode("<item id='1'/>", &item, options);
    EXPECT_EQ(-1, r.rc);
    EXPECT_EQ("STREAM.xml:1.15: Error: Reached maximum depth allowed.\n",
              r.messages);
    options.setMaxDepth(2);
    // A limit of 2 admits the root and no element below it, yet the bare self-closing child passes
    // because it is never entered.
    r = decode("<item id='1'><name/></item>", &item, options);
    EXPECT_EQ(0, r.rc) << r.messages;
    EXPECT_EQ(1, item.id);
    r = decode("<item id='1'><name>x</name></item>", &item, options);
    EXPECT_EQ(-1, r.rc);
    EXPECT_EQ("STREAM.xml:1.20: Error: Reached maximum depth allowed.\n"
              "STREAM.xml:1.20: Error: Unable to decode sub-element 'name'.\n",
              r.messages);
    // One error comes from the depth check and one from the parent whose child failed; the root
    // has no parent to add another.
    EXPECT_EQ(2, r.errors);
}

// A script may ask for any depth: the decoder stops at the codec layer's
// ceiling instead of running out of stack.
TEST(Decoder, DepthIsClampedToTheCeiling)
{
    const int   ceiling = kofber::CodecLimits::k_MAX_DEPTH_CEILING;
    std::string doc;
    // End tags are not needed, since decoding stops at the ceiling long before the text runs out.
    for (int i = 0; i < 100000; ++i) {
        doc += "<child>";
    }
    kofxml::DecoderOptions options;
    options.setMaxDepth(INT_MAX);
    Item   item;
    Result r = decode("<item>" + doc, &item, options);
    EXPECT_EQ(-1, r.rc);
    EXPECT_EQ(0u, r.messages.find("STREAM.xml:1."));
    EXPECT_NE(std::string::npos,
              r.messages.find("Error: Reached maximum depth allowed."));
    int levels = 0;
    // Counts links, not entered elements. With a ceiling of 4, the root and two children would be
    // entered and each would append one entry, the last of them refused: 3 links.
    for (const Item *p = &item; !p->children.empty(); p = &p->children[0]) {
        ++levels;
    }
    EXPECT_EQ(ceiling - 1, levels);   // the root and ceiling - 2 children
}

// Measures the stack one nesting level of the decoder takes (the figure
// the ceiling rests on), with the typed-looking context above.
std::uintptr_t g_deepest = 0;

// Accepts everything and recurses for each child. Every start overwrites the global, so after the
// decode it holds the stack address of the innermost level.
class ProbeContext : public Decoder_ElementContext {
  public:
    int onStart(Decoder *) override
    {
        char marker;
        g_deepest = std::uintptr_t(&marker);
        return 0;
    }
    int onEnd(Decoder *) override { return 0; }
    int onCharacters(const char *, std::size_t, Decoder *) override
    {
        return 0;
    }
    int onAttribute(const char *, const char *, std::size_t,
                    Decoder *) override
    {
        return 0;
    }
    int onChild(const char *, Decoder *decoder) override
    {
        // Neither object is used for decoding; they are here for the stack room a real record
        // handler takes at each level.
        Item        item;
        ItemContext context(&item);   // a record context per level
        ProbeContext probe;
        (void)context;
        return decoder->parseElement(&probe);
    }
};

TEST(Decoder, StackPerLevel)
{
    const int   levels = 200;
    std::string doc;
    for (int i = 0; i < levels; ++i) {
        doc += "<e>";
    }
    for (int i = 0; i < levels; ++i) {
        doc += "</e>";
    }
    kofxml::DecoderOptions options;
    // The limit has to be one more than the nesting, as a limit of 2 admits just one level.
    options.setMaxDepth(levels + 1);
    kofxml::MiniReader reader;
    Decoder            decoder(&options, &reader);
    std::stringbuf     input(doc);
    ASSERT_EQ(0, decoder.decodeStream(&input));
    char           top;
    ProbeContext   root;
    ASSERT_EQ(0, decoder.parseElement(&root)) << decoder.loggedMessages();
    // Relies on a stack that grows towards lower addresses; otherwise the unsigned difference
    // would wrap. 200 nested elements have 199 steps between them.
    const double perLevel =
        double(std::uintptr_t(&top) - g_deepest) / (levels - 1);
    const double atCeiling =
        perLevel * kofber::CodecLimits::k_MAX_DEPTH_CEILING;
    RecordProperty("bytesPerLevel", int(perLevel));
    std::printf("stack per level %.0f bytes; at the ceiling %.0f KiB\n",
                perLevel, atCeiling / 1024);
    // The ceiling must leave most of the 8 MiB thread stack free.
    EXPECT_LT(atCeiling, 4.0 * 1024 * 1024);
}

TEST(Decoder, UnknownElements)
{
    Item   item;
    Result r = decode("<item><x a='1'><y><z/></y>t</x><name>n</name>"
                      "<w/></item>",
                      &item);
    EXPECT_EQ(0, r.rc) << r.messages;
    // The two are x, whose nested y and z add nothing, and the self-closing w.
    EXPECT_EQ(2, r.unknown);
    EXPECT_EQ("n", item.name);
    kofxml::DecoderOptions strict;
    strict.setSkipUnknownElements(false);
    r = decode("<item><x>1</x></item>", &item, strict);
    EXPECT_EQ(-1, r.rc);
    EXPECT_EQ("STREAM.xml:1.10: Error: Unable to decode sub-element 'x'.\n",
              r.messages);
}

TEST(Decoder, ByteParsers)
{
    // An odd digit count such as "abc" shows up only when the element ends, while "0g" fails as
    // soon as it is pushed. The end handler still runs after that failure, so the second case logs
    // problems from both steps.
    struct {
        const char *doc;
        int         rc;
        // Null where only the return code is compared.
        const char *messages;
    } cases[] = {
        {"<item><hex>abc</hex></item>", -1,
         "STREAM.xml:1.21: Error: Unable to end parsing list or binary "
         "type\".\n"
         "STREAM.xml:1.21: Error: Unable to end element.\n"
         "STREAM.xml:1.21: Error: Unable to decode sub-element 'hex'.\n"},
        {"<item><hex>0g</hex></item>", -1,
         "STREAM.xml:1.15: Error: Unable to push \"0g when parsing list or "
         "binary type\".\n"
         "STREAM.xml:1.15: Error: Unable to add \"0g\".\n"
         "STREAM.xml:1.15: Error: Unable to end parsing list or binary "
         "type\".\n"
         "STREAM.xml:1.15: Error: Unable to end element.\n"
         "STREAM.xml:1.15: Error: Unable to decode sub-element 'hex'.\n"},
        {"<item><data>QQ==</data></item>", 0, ""},
        {"<item><data>QQ=</data></item>", -1, nullptr},
        {"<item><data>QQ==QQ==</data></item>", -1, nullptr},
        {"<item><name>a<b/></name></item>", -1,
         "STREAM.xml:1.18: Error: Attempted to create sub context for \"b "
         "inside UTF8 type.\n"
         "STREAM.xml:1.18: Error: Unable to decode sub-element 'b'.\n"
         "STREAM.xml:1.18: Error: Unable to decode sub-element 'name'.\n"},
    };
    for (const auto &c : cases) {
        Item   item;
        Result r = decode(c.doc, &item);
        EXPECT_EQ(c.rc, r.rc) << c.doc << r.messages;
        if (c.messages) {
            EXPECT_EQ(c.messages, r.messages) << c.doc;
        }
    }
    Item item;
    decode("<item><data>QQ==</data></item>", &item);
    // Each Q stands for the six bits 010000; the first eight of the twelve bits are 01000001,
    // which is 65 or 'A', and the padding drops the rest.
    EXPECT_EQ(std::vector<char>({'A'}), item.data);
}

TEST(Decoder, ReaderProblems)
{
    Item                item;
    kofxml::ReaderError error;
    Result r = decode("<item><name>x</name>", &item, kofxml::DecoderOptions(),
                      &error);
    EXPECT_EQ(-1, r.rc);
    EXPECT_EQ("STREAM.xml:1.21: Error: No End Element tags for the Element: "
              "'item'\n"
              "STREAM.xml:1.21: Error: End of stream reached before element "
              "was done.\n",
              r.messages);
    // Both errors have severity 2, and the caller's record is replaced only by a more severe one,
    // so it keeps the first.
    EXPECT_EQ(2, error.severity());
    EXPECT_EQ("No End Element tags for the Element: 'item'", error.message());

    // A reader warning is counted and printed; the decode goes on.
    r = decode("<item><p:x/><name>n</name></item>", &item);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(1, r.warnings);
    EXPECT_EQ("STREAM.xml:1.13: Warning: Undefined namespace for prefix: "
              "'p:x'\n",
              r.messages);

    std::stringbuf     empty("");
    kofxml::DecoderOptions options;
    kofxml::MiniReader reader;
    Decoder            decoder(&options, &reader, &error);
    EXPECT_EQ(-1, decoder.decodeStream(&empty));
    EXPECT_EQ("STREAM.xml:1.1: Error: Unable to open reader for input "
              "stream.\n",
              decoder.loggedMessages());
    // The same decoder can be used again because decodeStream resets it first. This time the
    // reader opens, as there is some markup, and the failure comes from the search for a root
    // element.
    std::stringbuf noRoot("<!-- c -->");
    EXPECT_EQ(-1, decoder.decodeStream(&noRoot));
    EXPECT_NE(std::string::npos,
              decoder.loggedMessages().find(
                  "Error: Fatal error while looking for root-level element."));
    EXPECT_TRUE(decoder.isFatal());
}

TEST(Decoder, ReportCountsBySeverity)
{
    kofxml::DecoderOptions options;
    kofxml::MiniReader     reader;
    kofxml::ReaderError    caller;
    Decoder                decoder(&options, &reader, &caller);
    kofxml::ReaderError    record;
    EXPECT_EQ(0, decoder.report(record));   // severity 0: nothing
    EXPECT_EQ("", decoder.loggedMessages());
    // The arguments are severity, line, column, source and message, which gives "s:2.3: Warning:
    // w".
    record.set(1, 2, 3, "s", "w");
    EXPECT_EQ(0, decoder.report(record));
    record.set(3, 4, 5, "s", "f");
    EXPECT_EQ(-1, decoder.report(record));
    // An empty record yields 0 even though a fatal problem was reported just before, so this
    // result does not tell whether the decode has failed.
    EXPECT_EQ(0, decoder.report(kofxml::ReaderError()));   // no effect
    EXPECT_EQ(1, decoder.warningCount());
    EXPECT_EQ(1, decoder.errorCount());
    EXPECT_EQ("s:2.3: Warning: w\ns:4.5: Fatal Error: f\n",
              decoder.loggedMessages());
    EXPECT_EQ(3, caller.severity());
    // Resetting also empties the error record that belongs to the caller.
    decoder.reset();
    EXPECT_EQ("", decoder.loggedMessages());
    EXPECT_EQ(0, caller.severity());
    EXPECT_EQ(0, decoder.errorCount());
}

// Every truncation and single-byte change of a document through the
// decoder: no crash, and the depth is restored each time.
TEST(Decoder, EveryTruncationAndByteChange)
{
    const std::string doc =
        "<item id='7'><name>a&amp;b</name><note xsi:nil='true'/>"
        "<data>QUJD</data><hex>0a1b</hex><list>1 2</list><byte>5</byte>"
        "<child id='1'><x><y/></x></child></item>";
    // Mostly characters with a meaning in markup, plus a plain letter and a zero byte, which a
    // std::string carries like any other character.
    const char replacements[] = {'<', '>', '/', '=', '\'', ' ', 'x', 0};
    for (std::size_t n = 1; n <= doc.size(); ++n) {
        Item item;
        // The result is ignored, since a changed document may or may not still decode; the check
        // is the depth comparison inside the helper.
        decode(doc.substr(0, n), &item);
    }
    for (std::size_t i = 0; i < doc.size(); ++i) {
        for (char r : replacements) {
            // Starting from a fresh copy keeps each variant at no more than one changed byte.
            std::string text = doc;
            text[i]          = r;
            Item item;
            decode(text, &item);
        }
    }
}

}  // namespace
