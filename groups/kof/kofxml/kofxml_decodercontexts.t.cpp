/*
 * Decodes small XML texts into test records and checks the return code, the logged messages, the
 * counters and the values left in the record. The helper decode builds a fresh reader and decoder
 * for each call, so the only state that passes from one call to the next is the target object,
 * which several tests reuse on purpose. Tagged and Wrapper supply the member tables and the
 * visiting functions through which decoded values reach their fields. One test bypasses documents
 * and calls TypesParserUtil::parseValue directly, and the last feeds cut and altered texts through
 * the whole path.
 */
#include <kofxml_decodercontexts.h>

#include <kofxml_decoderoptions.h>
#include <kofxml_minireader.h>
#include <kofxml_typesparserutil.h>

#include <kofber_testtypes.t.h>

#include <kemdfp_decimalutil.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_time.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kofber_test;
using kofber::FormattingMode;
using kofxml::DecoderDispatch;
using kofxml::TypesParserUtil;

// These are bit flags as well as modes, so a member can carry two of them: k_LIST | k_ATTR below
// marks a list that is written as one attribute.
constexpr int k_ATTR    = FormattingMode::e_ATTRIBUTE;
constexpr int k_CONTENT = FormattingMode::e_SIMPLE_CONTENT;
constexpr int k_NIL     = FormattingMode::e_NILLABLE;
constexpr int k_LIST    = FormattingMode::e_LIST;

// A record with an attribute member, a simple-content member, a nillable
// member, a list and repeated elements, as generated types have them.
struct Tagged : SequenceBase<Tagged> {
    int                        id = 0;
    std::string                text;
    // Optional, so that a null member can be told from one that holds zero.
    std::optional<int>         maybe;
    std::vector<int>           list;
    // Filled from repeated item elements, one value for each; the table below uses the singular
    // name.
    std::vector<int>           items;
    // Its mode is decimal, so each byte element holds one number: 65 is stored as 'A'.
    std::vector<char>          bytes;
    // Two hexadecimal digits make one character, so 4142 is stored as "AB".
    std::string                hex;
    int                        plain = 0;
    std::vector<Pick>          picks;

    // Each row holds the id, the name, the length of the name, a description and the mode. The
    // length must match the name ("maybe" has 5), and the order must stay that of the indexes used
    // in each.
    static constexpr MemberInfo k_INFO[] = {
        {0, "id", 2, "", k_ATTR},
        {1, "text", 4, "", k_CONTENT},
        {2, "maybe", 5, "", k_NIL},
        {3, "list", 4, "", k_LIST | k_ATTR},
        {4, "item", 4, "", 0},
        {5, "byte", 4, "", FormattingMode::e_DEC},
        {6, "hex", 3, "", FormattingMode::e_HEX},
        {7, "plain", 5, "", 0},
        {8, "pick", 4, "", 0},
    };
    // Calls f on each member with its table row, in table order, and stops at the first result
    // that is not zero. S is deduced, so one body serves const and mutable records.
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        // Each step of the chain assigns rc before || tests it, so rc ends as the first nonzero
        // result, or 0 when f accepted all nine members.
        int rc = 0;
        (void)((rc = f(s.id, k_INFO[0])) || (rc = f(s.text, k_INFO[1]))
               || (rc = f(s.maybe, k_INFO[2])) || (rc = f(s.list, k_INFO[3]))
               || (rc = f(s.items, k_INFO[4])) || (rc = f(s.bytes, k_INFO[5]))
               || (rc = f(s.hex, k_INFO[6])) || (rc = f(s.plain, k_INFO[7]))
               || (rc = f(s.picks, k_INFO[8])));
        return rc;
    }
};

// A record with an untagged choice member, whose lookup by name answers
// the choice's selection names with that member, as generated types do.
struct Wrapper : SequenceBase<Wrapper> {
    int  n = 0;
    Pick choice;

    // The untagged row's own name is not used in the test documents; the choice is reached through
    // the names of its selections.
    static constexpr MemberInfo k_INFO[] = {
        {0, "n", 1, "", 0},
        {1, "choice", 6, "", FormattingMode::e_UNTAGGED},
    };
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = f(s.n, k_INFO[0]);
        return rc ? rc : f(s.choice, k_INFO[1]);
    }
    // Declaring the lookup by name in this struct hides both base overloads, so the lookup by id
    // has to be forwarded explicitly.
    static const MemberInfo *lookupAttributeInfo(int id)
    {
        return SequenceBase<Wrapper>::lookupAttributeInfo(id);
    }
    // Selection names are tried first: "number" or "text" answers with the row of choice, while
    // "n" falls through to the base lookup.
    static const MemberInfo *lookupAttributeInfo(const char *name, int length)
    {
        if (Pick::lookupSelectionInfo(name, length)) {
            return &k_INFO[1];
        }
        return SequenceBase<Wrapper>::lookupAttributeInfo(name, length);
    }
    using SequenceBase<Wrapper>::manipulateAttribute;
    // Resolves the name with this struct's own lookup and then goes on by id, so a selection name
    // ends up at choice. An unknown name gives -1 without calling v.
    template <class V>
    int manipulateAttribute(V &&v, const char *name, int length)
    {
        const MemberInfo *info = lookupAttributeInfo(name, length);
        // The two-argument form is the base's, made visible by the using-declaration above;
        // without that, the three-argument template would hide it.
        return info ? manipulateAttribute(v, info->id) : -1;
    }
};

// What remains of one decode. The message text is owned here, so it can be read after the decoder,
// a local of decode, is gone.
struct Outcome {
    int         rc;
    std::string messages;
    int         errors;
    int         warnings;
    int         unknown;
};

// Runs one text through a new decoder. The value is not reset first, so whatever it held before is
// part of the test.
template <class T>
Outcome decode(const std::string &text, T *value,
               kofxml::DecoderOptions options = kofxml::DecoderOptions())
{
    kofxml::MiniReader reader;
    kofxml::Decoder    decoder(&options, &reader);
    std::stringbuf     input(text);
    int                rc = decoder.decodeStream(&input);
    // The root is decoded only when the stream was accepted; otherwise the first code is returned.
    // Messages and counters are collected in both cases.
    if (rc == 0) {
        rc = DecoderDispatch::decodeRootElement(value, &decoder);
    }
    return {rc, std::string(decoder.loggedMessages()), decoder.errorCount(),
            decoder.warningCount(), decoder.unknownElementCount()};
}

bool has(const Outcome &o, const std::string &message)
{
    return o.messages.find(message) != std::string::npos;
}

// Options that turn an unknown element into an error; the default is to skip and count it.
kofxml::DecoderOptions strict()
{
    kofxml::DecoderOptions o;
    o.setSkipUnknownElements(false);
    return o;
}

TEST(DecoderContexts, SequencesAndMembers)
{
    Inner   inner;
    // Here a comes twice, first as an attribute with 9 and then as an element with 4, and the
    // later one stands. The schemaLocation attribute matches no member, yet adds no warning.
    Outcome o = decode("<r a='9' schemaLocation='x'>\n <a> 4 </a><!-- c -->"
                       "\n <b> y </b>\n</r>",
                       &inner);
    ASSERT_EQ(0, o.rc) << o.messages;
    EXPECT_EQ(4, inner.a);      // element content is stripped
    EXPECT_EQ(" y ", inner.b);  // strings are text as it is
    EXPECT_EQ(1, o.warnings);   // 'a' as an attribute without the flag
    EXPECT_TRUE(has(o, "Warning: Object 'a' is being parsed as an "
                       "attribute, but it does not have the 'IS_ATTRIBUTE' "
                       "flag set."));
    EXPECT_EQ(0, o.errors);

    // Text that is not white space, in a record without simple content.
    o = decode("<r><a>1</a>oops</r>", &inner);
    EXPECT_NE(0, o.rc);
    EXPECT_TRUE(has(o, "Unexpected characters: \"oops\"."));

    // Unknown children: skipped and counted once, or refused.
    o = decode("<r><z><y><x/></y></z><a>2</a></r>", &inner);
    EXPECT_EQ(0, o.rc) << o.messages;
    EXPECT_EQ(1, o.unknown);
    EXPECT_EQ(2, inner.a);
    o = decode("<r><z/><a>2</a></r>", &inner, strict());
    EXPECT_NE(0, o.rc);
    EXPECT_TRUE(has(o, "Unable to decode sub-element 'z'."));

    // The first error ends decoding; b is not read.
    Inner stop;
    o = decode("<r><a>x</a><b>later</b></r>", &stop);
    EXPECT_NE(0, o.rc);
    EXPECT_EQ("", stop.b);
    EXPECT_TRUE(has(o, "Unable to parse \"x when parsing list or binary "
                       "type\".\n"));

    // Absent members keep their values; the empty form calls nothing.
    Inner kept;
    // The same object goes through both decodes. The final "q" was set by the first one, so it
    // shows that the empty form did not clear the record.
    kept.a = 7;
    EXPECT_EQ(0, decode("<r><b>q</b></r>", &kept).rc);
    EXPECT_EQ(7, kept.a);
    EXPECT_EQ(0, decode("<r/>", &kept).rc);
    EXPECT_EQ("q", kept.b);
}

TEST(DecoderContexts, AttributesContentNillablesAndArrays)
{
    Tagged  t;
    Outcome o = decode("<t id='5' list='1 2  3'> some text "
                       "<maybe xsi:nil='true'/><item>1</item>"
                       "<item> 2 </item><byte>65</byte><byte>66</byte>"
                       "<hex>4142</hex><plain>3</plain></t>",
                       &t);
    ASSERT_EQ(0, o.rc) << o.messages;
    // Both id and list carry the attribute flag, so neither causes the warning seen in the
    // previous test.
    EXPECT_EQ(0, o.warnings);
    EXPECT_EQ(5, t.id);
    EXPECT_EQ("some text", t.text);  // the piece before the first child
    EXPECT_FALSE(t.maybe.has_value());
    // The double blank before 3 separates items just as a single one does and makes no empty item.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), t.list);
    EXPECT_EQ((std::vector<int>{1, 2}), t.items);
    EXPECT_EQ((std::vector<char>{'A', 'B'}), t.bytes);
    EXPECT_EQ("AB", t.hex);
    EXPECT_EQ(3, t.plain);

    // Nillable: content or another attribute gives a value; no content
    // leaves it null; a failing content leaves it non-null and fails.
    struct Case {
        const char *text;
        int         rc;
        bool        hasValue;
        // Compared only when the row succeeds and has a value, so the 0 in the other rows is just
        // a filler.
        int         value;
    } cases[] = {
        {"<t><maybe>4</maybe></t>", 0, true, 4},
        {"<t><maybe p:nil='true'>4</maybe></t>", 0, true, 4},
        {"<t><maybe nil='false'>4</maybe></t>", 0, true, 4},
        {"<t><maybe></maybe></t>", 0, false, 0},
        {"<t><maybe/></t>", 0, false, 0},
        {"<t><maybe>x</maybe></t>", -1, true, 0},
    };
    for (const Case &c : cases) {
        // A new record for each row, so that a value from the row before cannot pass for a decoded
        // one.
        Tagged v;
        EXPECT_EQ(c.rc, decode(c.text, &v).rc) << c.text;
        EXPECT_EQ(c.hasValue, v.maybe.has_value()) << c.text;
        // The guard also keeps a null optional from being dereferenced.
        if (c.rc == 0 && c.hasValue) {
            EXPECT_EQ(c.value, *v.maybe) << c.text;
        }
    }

    // Attribute values are not stripped.
    Tagged bad;
    o = decode("<t id='5 '/>", &bad);
    EXPECT_NE(0, o.rc);
    // There are two blanks after the 5: one is the unstripped end of the attribute value, the
    // other begins the note about the attribute.
    EXPECT_TRUE(has(o, "Unable to parse \"5  (for 'id' attribute)\".\n"));
    EXPECT_TRUE(has(o, "Unable to parse attribute 'id'."));

    // A member flagged as attribute may come as an element, silently.
    Tagged asElement;
    o = decode("<t><id>6</id></t>", &asElement);
    EXPECT_EQ(0, o.rc) << o.messages;
    EXPECT_EQ(0, o.warnings);
    EXPECT_EQ(6, asElement.id);

    // Simple content that does not parse.
    One<int, 0, k_CONTENT> content;
    // Simple content is stripped at its ends only: " 12 " parses as 12, while " 1 2 " keeps its
    // inner blank and is refused as "1 2".
    o = decode("<v> 1 2 </v>", &content);
    EXPECT_NE(0, o.rc);
    EXPECT_TRUE(has(o, "Unable to parse \"1 2 within simple content\"."));
    EXPECT_EQ(0, decode("<v> 12 </v>", &content).rc);
    EXPECT_EQ(12, content.value);
    // A nullable simple-content member refuses every text.
    One<std::optional<int>, 0, k_CONTENT> nullableContent;
    EXPECT_NE(0, decode("<v> </v>", &nullableContent).rc);
}

TEST(DecoderContexts, Choices)
{
    Tagged  t;
    // The line break before the second selection is accepted, since white space inside a choice is
    // not content. Each pick element adds one entry to the vector.
    Outcome o = decode("<t><pick><number>3</number></pick>"
                       "<pick>\n<text>x</text></pick></t>",
                       &t);
    ASSERT_EQ(0, o.rc) << o.messages;
    ASSERT_EQ(2u, t.picks.size());
    EXPECT_EQ(3, t.picks[0].number);
    EXPECT_EQ("x", t.picks[1].text);

    struct Case {
        const char *text;
        const char *message;  // empty: succeeds
        int         unknown;
    } cases[] = {
        {"<p><number>1</number><number>2</number></p>", "", 0},
        {"<p><number>1</number><text>2</text></p>",
         "Only one selection is permitted inside choice.", 0},
        {"<p> </p>", "No elements selected in choice.", 0},
        {"<p a='1'></p>", "No elements selected in choice.", 0},
        {"<p>x<number>1</number></p>",
         "Invalid characters \"x\" when parsing choice.", 0},
        {"<p><other/></p>", "", 1},
        {"<p><other/><other/></p>", "", 2},
        {"<p><other/><number>1</number></p>",
         "Only one selection is permitted inside choice.", 1},
    };
    for (const Case &c : cases) {
        Pick pick;
        o = decode(c.text, &pick);
        EXPECT_EQ(*c.message == 0, o.rc == 0) << c.text << o.messages;
        EXPECT_TRUE(has(o, c.message)) << c.text << o.messages;
        EXPECT_EQ(c.unknown, o.unknown) << c.text;
    }
    Pick pick;
    EXPECT_EQ(0, decode("<p><number>1</number><number>2</number></p>", &pick)
                     .rc);
    // When a selection is repeated, the second element overwrites the value of the first.
    EXPECT_EQ(2, pick.number);
    o = decode("<p><other/></p>", &pick, strict());
    EXPECT_TRUE(has(o, "Unable to make selection: \"other\"."));
}

TEST(DecoderContexts, UntaggedAndRootForms)
{
    // A root array is one list, whatever the mode.
    std::vector<int> list = {9, 9, 9, 9};
    Outcome          o    = decode("<l> 1  2\t3 </l>", &list);
    ASSERT_EQ(0, o.rc) << o.messages;
    EXPECT_EQ((std::vector<int>{1, 2, 3}), list);   // emptied first
    // A token continues across pieces.
    o = decode("<l>1<![CDATA[2 3]]>4</l>", &list);
    ASSERT_EQ(0, o.rc) << o.messages;
    EXPECT_EQ((std::vector<int>{12, 34}), list);
    // A failing item is removed, those before it stay.
    o = decode("<l>1 x 2</l>", &list);
    EXPECT_NE(0, o.rc);
    EXPECT_EQ((std::vector<int>{1}), list);
    EXPECT_TRUE(has(o, "Unable to push \"1 x 2 when parsing list or binary "
                       "type\"."));
    // Here x is the last token with nothing after it to end it, so it is parsed, and fails, only
    // when the element closes. Hence the other message.
    o = decode("<l>1 x</l>", &list);
    EXPECT_TRUE(has(o, "Unable to end parsing list or binary type\"."));
    o = decode("<l>1<c/></l>", &list);
    EXPECT_TRUE(has(o, "Unexpected sub-element \"c when parsing list or "
                       "binary type\"."));

    // Scalars at the root; children of a scalar are refused.
    int number = 0;
    // A number at the root is stripped, while the string below keeps its blanks, the same rule as
    // for members.
    EXPECT_EQ(0, decode("<n> 42 </n>", &number).rc);
    EXPECT_EQ(42, number);
    o = decode("<n>4<c/></n>", &number);
    EXPECT_TRUE(has(o, "Attempted to create sub context for \"c inside "
                       "simple type\"."));
    std::string text;
    EXPECT_EQ(0, decode("<s> a </s>", &text).rc);
    EXPECT_EQ(" a ", text);
    Colour colour;
    EXPECT_EQ(0, decode("<c>BLUE</c>", &colour).rc);
    EXPECT_EQ(Colour::e_BLUE, colour.value());

    // Strings and byte vectors have no decimal form.
    kofxml::DecoderOptions dec;
    // The mode in the options reaches a root value because such a value has no member row to give
    // it one.
    dec.setFormattingMode(FormattingMode::e_DEC);
    EXPECT_NE(0, decode("<s>1</s>", &text, dec).rc);
    std::vector<char> bytes;
    EXPECT_NE(0, decode("<s>1</s>", &bytes, dec).rc);
    // In this case the decimal mode comes from the member's own flags, and the options stay at
    // their defaults.
    One<std::optional<std::string>, 0, k_NIL | FormattingMode::e_DEC> nilDec;
    EXPECT_NE(0, decode("<r><value>1</value></r>", &nilDec).rc);

    // Untagged choice: each element of a selection's name re-makes it.
    Message m;
    o = decode("<m><number>1</number><text>t</text></m>", &m);
    // The message's lookup does not know its untagged member's names, so
    // they are unknown to it: skipped.
    EXPECT_EQ(0, o.rc) << o.messages;
    EXPECT_EQ(2, o.unknown);
}

TEST(DecoderContexts, UntaggedChoiceMember)
{
    // Each child naming a selection re-makes it: the last one wins.
    Wrapper w;
    Outcome o = decode("<w><n>1</n><text>t</text><number>5</number></w>", &w);
    ASSERT_EQ(0, o.rc) << o.messages;
    EXPECT_EQ(1, w.n);
    EXPECT_EQ(1, w.choice.selectionId());
    EXPECT_EQ(5, w.choice.number);
    // The same object is decoded again, so its choice has to change from the number selected above
    // to text.
    o = decode("<w><text>t</text></w>", &w);
    ASSERT_EQ(0, o.rc) << o.messages;
    EXPECT_EQ("t", w.choice.text);
}

// The value parsers by type and mode, the failing cells included.
TEST(DecoderContexts, ParseValueTable)
{
    // Short names for the mode numbers, to keep the tables narrow. D is 0, the default mode.
    const int D = 0, DEC = 1, HEX = 2, B64 = 3, TXT = 4;
    struct Case {
        // Each row stores its own source line, so a failure inside the shared lambda still names
        // the row that caused it.
        int         line;
        int         mode;
        const char *text;
        bool        ok;
    };
    // The sample supplies only the type and a starting value. The check covers success or failure,
    // not the parsed value.
    const auto run = [](auto sample, const Case &c) {
        auto value = sample;
        const int rc = TypesParserUtil::parseValue(
            &value, c.text, int(std::strlen(c.text)), c.mode);
        EXPECT_EQ(c.ok, rc == 0) << "line " << c.line << ": " << c.text;
    };
    // By default a char is a signed decimal number, so -128 passes and 128 does not. In text mode
    // it is exactly one character: "A" passes, "AB" does not.
    const Case chars[] = {
        {__LINE__, D, "65", true},      {__LINE__, DEC, "-128", true},
        {__LINE__, D, "128", false},    {__LINE__, TXT, "A", true},
        {__LINE__, TXT, "AB", false},   {__LINE__, HEX, "41", false},
        {__LINE__, B64, "QQ==", false}, {__LINE__, k_LIST, "1", false},
    };
    for (const Case &c : chars) {
        run(char(0), c);
    }
    // 32768 is one above the largest 16-bit value, and -32768 is the smallest one allowed.
    const Case shorts[] = {{__LINE__, D, "32768", false},
                           {__LINE__, D, "-32768", true},
                           {__LINE__, TXT, "1", false}};
    for (const Case &c : shorts) {
        run(short(0), c);
    }
    // Words and the digits 0 and 1 are accepted, but no other number: "2" fails.
    const Case bools[] = {
        {__LINE__, D, "TRUE", true},  {__LINE__, D, "True", true},
        {__LINE__, D, "1", true},     {__LINE__, TXT, "false", true},
        {__LINE__, DEC, "0", true},   {__LINE__, D, "yes", false},
        {__LINE__, D, "2", false},    {__LINE__, HEX, "1", false},
    };
    for (const Case &c : bools) {
        run(false, c);
    }
    // Decimal mode is narrower than the default: it takes "-1.5" but refuses an exponent and INF.
    // Each row runs for double and for float.
    const Case doubles[] = {
        {__LINE__, D, "1e5", true},    {__LINE__, D, "INF", true},
        {__LINE__, DEC, "1e5", false}, {__LINE__, DEC, "INF", false},
        {__LINE__, DEC, "-1.5", true}, {__LINE__, TXT, "1", false},
        {__LINE__, D, "", false},
    };
    for (const Case &c : doubles) {
        run(0.0, c);
        run(0.0f, c);
    }
    // Dates have the default form only; the same valid text fails as soon as another mode is asked
    // for.
    const Case dates[] = {{__LINE__, D, "2021-03-04", true},
                          {__LINE__, DEC, "2021-03-04", false},
                          {__LINE__, TXT, "2021-03-04", false}};
    for (const Case &c : dates) {
        run(kemt::Date(), c);
    }
    const Case decimals[] = {{__LINE__, D, "1.5", true},
                             {__LINE__, D, "", false},
                             {__LINE__, DEC, "1", false}};
    for (const Case &c : decimals) {
        run(kemdfp::Decimal64(), c);
    }
    // Hexadecimal text needs an even number of digits, so "414" fails. The list flag is refused
    // because a string is one value here, unlike the byte vector below.
    const Case strings[] = {
        {__LINE__, D, " a ", true},   {__LINE__, TXT, "a", true},
        {__LINE__, HEX, "4142", true}, {__LINE__, HEX, "414", false},
        {__LINE__, B64, "QUI=", true}, {__LINE__, DEC, "1", false},
        {__LINE__, 6, "1", false},     {__LINE__, k_LIST, "a", false},
    };
    for (const Case &c : strings) {
        run(std::string(), c);
    }
    // Blanks between pairs of hexadecimal digits are allowed, as in "41 42". With the list flag
    // the items are decimal numbers instead.
    const Case byteVectors[] = {
        {__LINE__, D, "QUI=", true},          {__LINE__, HEX, "41 42", true},
        {__LINE__, TXT, "any", true},         {__LINE__, DEC, "65", false},
        {__LINE__, k_LIST, "65 66", true},    {__LINE__, k_LIST, "65 x", false},
    };
    for (const Case &c : byteVectors) {
        run(std::vector<char>(), c);
    }
    // Enumerators go by name in the default and text modes and by number in decimal mode, where 5
    // is a known value and 3 is not.
    const Case enums[] = {
        {__LINE__, D, "GREEN", true}, {__LINE__, TXT, "BLUE", true},
        {__LINE__, DEC, "5", true},   {__LINE__, DEC, "3", false},
        {__LINE__, D, "PINK", false}, {__LINE__, HEX, "1", false},
    };
    for (const Case &c : enums) {
        run(Colour(), c);
    }
    // A vector of numbers can be parsed from one text only as a list; without the flag even a
    // single "1" fails.
    const Case arrays[] = {{__LINE__, k_LIST, "1 2", true},
                           {__LINE__, D, "1", false}};
    for (const Case &c : arrays) {
        run(std::vector<int>(), c);
    }
    run(Inner(), Case{__LINE__, D, "1", false});

    // Byte lists: items in their order; a failing one removed.
    std::vector<char> bytes;
    // The length, 10, covers the whole text. Parsing stops at x, so 67 is not added although it is
    // valid.
    EXPECT_NE(0, TypesParserUtil::parseValue(&bytes, "65 66 x 67", 10,
                                             k_LIST));
    EXPECT_EQ((std::vector<char>{'A', 'B'}), bytes);
}

// Truncations and byte changes of a valid document never crash or hang.
TEST(DecoderContexts, DamagedDocuments)
{
    // The seed has attributes, a nil element, simple content, a choice and a nested unknown
    // element, so the damage reaches many of the decoder's paths.
    const std::string seed =
        "<t id='5' list='1 2 3'> text <maybe xsi:nil='true'/>"
        "<item>1</item><byte>65</byte><hex>41</hex><plain>3</plain>"
        "<pick><number>3</number></pick><unknown><a/></unknown></t>";
    // The zero byte stays inside the text, because std::string and std::stringbuf go by length and
    // not by a terminator.
    const char replacements[] = {'<', '>', '/', '\'', '=', ' ', 'x', '\0',
                                 '\xff', '&'};
    // The bound is inclusive, so the last round decodes the undamaged seed.
    for (std::size_t n = 0; n <= seed.size(); ++n) {
        Tagged t;
        // The outcome is dropped, since some damaged texts may still decode. The test asks only
        // that each call returns.
        decode(seed.substr(0, n), &t);
    }
    // Replaces one byte at a time, at each position with each of the ten characters, always
    // starting from a fresh copy of the seed.
    for (std::size_t i = 0; i < seed.size(); ++i) {
        for (char c : replacements) {
            std::string text = seed;
            text[i]          = c;
            Tagged t;
            decode(text, &t);
        }
    }
}

}  // namespace
