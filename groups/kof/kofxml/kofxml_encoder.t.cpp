/*
 * Checks the XML encoder by comparing whole output strings and log texts. The frame tests pass a
 * hand-written content writer to `encode`, the byte-vector tests call `encodeBytes` on a writer
 * whose root is already open, and the walk tests describe records through `CodecValueRef` and
 * encode them with `encodeValue`. The helpers build a new encoder for each call, so no log or
 * severity carries over between cases. Expected strings for failing cases also pin where the
 * output stops, because nothing more reaches the buffer once the writer has failed.
 */
#include <kofxml_encoder.h>

#include <kofxml_decoder.h>
#include <kofxml_decoderoptions.h>
#include <kofxml_encoderoptions.h>
#include <kofxml_markupwriter.h>
#include <kofxml_minireader.h>
#include <kofxml_testrequests.t.h>

#include <kemt_datetimetz.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using kofxml::Encoder;
using kofxml::EncoderOptions;
using kofxml::MarkupWriter;

const char k_XSI[] = "http://www.w3.org/2001/XMLSchema-instance";

// Stands in for a message type's content writer. It ignores the mode and returns 0 whatever the
// writer's state, so the tests that use it exercise the frame alone. Its first `startTag` is what
// closes the root's start tag.
int writeMembers(MarkupWriter *writer, int)
{
    writer->startTag("a");
    writer->writeText("1", 1);
    writer->endTag("a");
    writer->startTag("b");
    writer->writeText("x", 1);
    writer->endTag("b");
    return 0;
}

// Returns whatever reached the buffer, also when the encode fails; the result code goes to `rc`.
// The encoder keeps a pointer to `options`, so a temporary is fine as an argument: it lives until
// the full expression ends, after the encoder is gone.
std::string encode(const EncoderOptions &options, std::string_view type,
                   int *rc, Encoder::ContentWriter writer = writeMembers)
{
    std::stringbuf out;
    Encoder        encoder(&options);
    *rc = encoder.encode(&out, type, writer);
    return out.str();
}

TEST(Encoder, CompactFrame)
{
    int rc;
    // Default options give the declaration and the `xmlns:xsi` attribute, with no line break in
    // the compact style.
    EXPECT_EQ(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
                          "<Rec xmlns:xsi=\"") +
                  k_XSI + "\"><a>1</a><b>x</b></Rec>",
              encode(EncoderOptions(), "Rec", &rc));
    EXPECT_EQ(0, rc);

    EncoderOptions options;
    options.setOutputXMLHeader(false);
    options.setOutputXSIAlias(false);
    // With neither a `Tag` option nor a type name, the root falls back to "anyType".
    EXPECT_EQ("<anyType><a>1</a><b>x</b></anyType>",
              encode(options, "", &rc));
    // The `Tag` option takes precedence over the type name "Rec" passed below, in the start tag
    // and the end tag alike.
    options.setTag("Named");
    options.setObjectNamespace("urn:x");
    EXPECT_EQ("<Named xmlns=\"urn:x\"><a>1</a><b>x</b></Named>",
              encode(options, "Rec", &rc));
    options.setOutputXSIAlias(true);
    // The attribute's value is the pair of object namespace and location, "urn:x s.xsd", not the
    // location alone.
    options.setSchemaLocation("s.xsd");
    EXPECT_EQ(std::string("<Named xmlns=\"urn:x\" xmlns:xsi=\"") + k_XSI +
                  "\" xsi:schemaLocation=\"urn:x s.xsd\"><a>1</a><b>x</b>"
                  "</Named>",
              encode(options, "Rec", &rc));
}

TEST(Encoder, PrettyFrame)
{
    EncoderOptions options;
    options.setEncodingStyle(kofxml::EncodingStyle::e_PRETTY);
    options.setObjectNamespace("urn:x");
    options.setSchemaLocation("s.xsd");
    int rc;
    // In the pretty style `xsi:schemaLocation` moves to a line of its own, indented one level
    // deeper than the root, and the document ends with a newline.
    EXPECT_EQ(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                          "<Rec xmlns=\"urn:x\" xmlns:xsi=\"") +
                  k_XSI +
                  "\"\n"
                  "    xsi:schemaLocation=\"urn:x s.xsd\">\n"
                  "    <a>1</a>\n"
                  "    <b>x</b>\n"
                  "</Rec>\n",
              encode(options, "Rec", &rc));
    EXPECT_EQ(0, rc);
    options.setOutputXSIAlias(false);
    options.setObjectNamespace("");
    // The initial level shifts the root by one indent of four spaces but leaves the declaration at
    // the margin. The lambda writes nothing, so the start tag is still open when the root ends and
    // becomes `<Rec/>`. The schema location set above is still in the options, yet without a
    // namespace and the alias no attribute appears.
    options.setInitialIndentLevel(1);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n    <Rec/>\n",
              encode(options, "Rec", &rc,
                     [](MarkupWriter *, int) { return 0; }));
}

TEST(Encoder, ContentFailure)
{
    EncoderOptions options;
    // The root's mode comes from the options: the content writer receives this 3, and the failure
    // line repeats it.
    options.setFormattingMode(3);
    std::stringbuf     out;
    std::ostringstream errors;
    std::ostringstream warnings;
    Encoder            encoder(&options, &errors, &warnings);
    EXPECT_EQ(-1, encoder.encode(&out, "Rec",
                                 [](MarkupWriter *, int mode) {
                                     EXPECT_EQ(3, mode);
                                     return -1;
                                 }));
    EXPECT_EQ("Failed to encode: tag=Rec formattingMode=3\n",
              encoder.loggedMessages());
    // The failure has severity 2, so its text is copied to the error stream and the warning stream
    // stays empty.
    EXPECT_EQ(encoder.loggedMessages(), errors.str());
    EXPECT_EQ("", warnings.str());
    EXPECT_EQ(2, encoder.severity());
    // The next encode starts clean.
    EXPECT_EQ(0, encoder.encode(&out, "Rec", writeMembers));
    EXPECT_EQ("", encoder.loggedMessages());
    EXPECT_EQ(0, encoder.severity());
}

TEST(Encoder, LogFailureFormat)
{
    // Null options select the defaults. `logFailure` works without a running encode, and lines
    // accumulate until the next encode clears them.
    Encoder encoder(nullptr);
    encoder.logFailure("Error while encoding array element", "t", 1, 4);
    // A negative index is left out of the line, whereas the 4 above is printed as " index=4".
    encoder.logFailure("Failed to encode", "u", 0, -1);
    EXPECT_EQ("Error while encoding array element: index=4 tag=t "
              "formattingMode=1\n"
              "Failed to encode: tag=u formattingMode=0\n",
              encoder.loggedMessages());
}

// Encodes `data` as the content of a root `r` that is opened here and never closed. The result
// therefore shows whether anything was written: "<r" means the start tag is still open, "<r>" that
// some element followed. A caller that needs a complete document must append "</r>".
std::string bytes(const std::string &data, int mode, int *rc,
                  std::string *log = nullptr)
{
    std::stringbuf out;
    Encoder        encoder(nullptr);
    MarkupWriter   writer(&out, 0, 0, -1);
    writer.startTag("r");
    *rc = encoder.encodeBytes(&writer, data.data(), data.size(), "d", mode);
    if (log) {
        *log = encoder.loggedMessages();
    }
    return out.str();
}

TEST(Encoder, ByteVectorsByMode)
{
    int rc;
    EXPECT_EQ("<r><d>YWJj</d>", bytes("abc", 3, &rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ("<r><d>616263</d>", bytes("abc", 2, &rc));
    EXPECT_EQ("<r><d>a&lt;c</d>", bytes("a<c", 4, &rc));
    // The per-byte form prints bytes as signed decimals: 'a' is 97 and 0xff is -1. Modes 0 and 1
    // give the same output.
    EXPECT_EQ("<r><d>97</d><d>-1</d>", bytes("a\xff", 0, &rc));
    EXPECT_EQ("<r><d>97</d><d>-1</d>", bytes("a\xff", 1, &rc));
    // With the list bit set, one element holds all the values, separated by spaces.
    EXPECT_EQ("<r><d>97 98 -1</d>", bytes("ab\xff", 0x100000, &rc));
    EXPECT_EQ("<r", bytes("", 0, &rc));   // no element for no byte
    std::string log;
    // 0xc3 starts a two-byte UTF-8 sequence that never gets its second byte, so the text form
    // refuses it. The other forms take any byte value.
    bytes("a\xc3", 4, &rc, &log);
    EXPECT_EQ(-1, rc);
    EXPECT_EQ("Failed to encode: tag=d formattingMode=4\n", log);
}

// What the encoder writes, the decoder reads back: base64 one way and the
// other, and the per-byte form, which the decoder reads in mode 1 (it
// reads mode 0 as base64).
TEST(Encoder, ByteVectorsRoundTrip)
{
    // The length is given explicitly because the data starts with a NUL, which would otherwise end
    // the string at once. The values straddle the signed boundary: as a list they read "0 1 127
    // -128 -1".
    const std::string data("\x00\x01\x7f\x80\xff", 5);
    // Each of these modes puts all the bytes into a single element, so one `decodeMember` call has
    // to return the whole vector.
    for (int mode : {3, 2, 0x100000}) {
        int         rc;
        // The end tag completes the root that `bytes` leaves open.
        std::string xml = bytes(data, mode, &rc) + "</r>";
        ASSERT_EQ(0, rc);
        kofxml::DecoderOptions options;
        kofxml::MiniReader     reader;
        kofxml::Decoder        decoder(&options, &reader);
        std::stringbuf         in(xml);
        ASSERT_EQ(0, decoder.decodeStream(&in));
        ASSERT_EQ(0, reader.readNext());   // <d>
        std::vector<char> back;
        ASSERT_EQ(0, kofxml::Decoder_ByteVectorUtil::decodeMember(
                         &decoder, &back, mode))
            << decoder.loggedMessages();
        EXPECT_EQ(std::vector<char>(data.begin(), data.end()), back) << mode;
    }
}

// ---------------------------------------------------------------------------
// The walk over typed values

namespace tr = kofxml_testrequests;
using kofxml::CodecValueRef;
using FM = kofber::FormattingMode;

// Options without declaration and xsi alias, so that expected strings start at the root. Without
// the alias a null NILLABLE member is a plain empty element, with no `xsi:nil`.
EncoderOptions bareOptions()
{
    EncoderOptions options;
    options.setOutputXMLHeader(false);
    options.setOutputXSIAlias(false);
    return options;
}

// Owns copies of everything a test inspects, because the encoder, the writer and the buffer are
// gone when `encodeValue` returns.
struct EncodeOutcome {
    int         rc;
    std::string xml;
    std::string log;
    // The writer's state after a compact encode. In any other style it is set to true and tells
    // nothing.
    bool        streamGood;
};

// Encodes `value` and gathers the outcome. The compact style goes through a local writer so that
// its state can be read afterwards; other styles use the stream buffer overload, which takes the
// layout from the options. Both overloads of `encode` are thus covered, depending on the style.
template <class T>
EncodeOutcome encodeValue(const EncoderOptions &options, const T &value)
{
    std::stringbuf out;
    Encoder        encoder(&options);
    MarkupWriter   writer(&out, 0, 0, -1);
    EncodeOutcome        outcome;
    if (options.encodingStyle() == kofxml::EncodingStyle::e_COMPACT) {
        outcome.rc         = encoder.encode(&writer, value);
        outcome.streamGood = writer.isGood();
    }
    else {
        outcome.rc         = encoder.encode(&out, value);
        outcome.streamGood = true;
    }
    outcome.xml = out.str();
    // `loggedMessages` returns a view into the encoder's log, so the text must be copied before
    // the encoder is destroyed.
    outcome.log = std::string(encoder.loggedMessages());
    return outcome;
}

// A report with every member set except `note`, which stays null and shows up as `<note/>`.
tr::Report sampleReport()
{
    tr::Report report;
    report.name     = "r";
    report.details  = {{"k", 1}, {"m", -2}};
    report.codes    = {1, 2, 3};
    report.severity = tr::e_HIGH;
    report.when = kemt::DatetimeTz(kemt::Datetime(2024, 1, 2, 3, 4, 5), 0);
    report.blob = {'A', 'B'};
    return report;
}

// The ref is filled from the report's address, not from a copy made here, so callers keep the
// report in a named variable until the encode is done.
CodecValueRef refTo(const tr::Report &report)
{
    CodecValueRef ref;
    tr::fillReport(&ref, &report);
    return ref;
}

TEST(EncoderWalk, SequenceAttributesThenElementsInDeclarationOrder)
{
    const tr::Report report = sampleReport();
    const EncodeOutcome    o      = encodeValue(bareOptions(), refTo(report));
    EXPECT_EQ(0, o.rc) << o.log;
    // `name` lands in the start tag, and the other members follow in declaration order. `details`
    // repeats its `detail` element per entry, `codes` is one list element, and the two bytes 0x41
    // 0x42 become the base64 text "QUI=".
    EXPECT_EQ("<Report name=\"r\"><note/>"
              "<detail key=\"k\"><code>1</code></detail>"
              "<detail key=\"m\"><code>-2</code></detail>"
              "<codes>1 2 3</codes><severity>HIGH</severity>"
              "<when>2024-01-02T03:04:05.000000+00:00</when>"
              "<blob>QUI=</blob></Report>",
              o.xml);
    EXPECT_EQ("", o.log);
}

TEST(EncoderWalk, DocumentFrameAndNilMembers)
{
    tr::Report report = sampleReport();
    // Emptied members differ by form. `details`, one element per entry, vanishes entirely. `codes`
    // and `blob` still get one element, written as `<codes></codes>` and not `<codes/>`, because
    // the start tag is closed before the empty content is printed.
    report.details.clear();
    report.codes.clear();
    report.blob.clear();
    struct Row {
        // The row's source line, printed on failure to tell which row broke.
        int         line;
        const char *ns;
        const char *location;
        bool        alias;
        const char *tag;
        const char *expectedStart;
        const char *expectedNote;
    };
    const std::string xsi = k_XSI;
    // `xsi:nil` needs both a non-empty namespace and the alias: rows two and three each have one
    // of them and get a plain `<note/>`, row four has both. The last row shows that a schema
    // location without a namespace is dropped. "XSI" marks the place of the namespace URI.
    const Row rows[] = {
        {__LINE__, "", "", false, "", "<Report name=\"r\">", "<note/>"},
        {__LINE__, "", "", true, "Top",
         "<Top xmlns:xsi=\"XSI\" name=\"r\">", "<note/>"},
        {__LINE__, "urn:a", "", false, "",
         "<Report xmlns=\"urn:a\" name=\"r\">", "<note/>"},
        {__LINE__, "urn:a", "a.xsd", true, "",
         "<Report xmlns=\"urn:a\" xmlns:xsi=\"XSI\" "
         "xsi:schemaLocation=\"urn:a a.xsd\" name=\"r\">",
         "<note xsi:nil=\"true\"/>"},
        {__LINE__, "", "a.xsd", true, "",
         "<Report xmlns:xsi=\"XSI\" name=\"r\">", "<note/>"},
    };
    for (const Row &row : rows) {
        EncoderOptions options = bareOptions();
        options.setObjectNamespace(row.ns);
        options.setSchemaLocation(row.location);
        options.setOutputXSIAlias(row.alias);
        options.setTag(row.tag);
        const EncodeOutcome o = encodeValue(options, refTo(report));
        std::string   start = row.expectedStart;
        // Puts the URI in place of "XSI". The search is case-sensitive, so the "xsi" in
        // `xmlns:xsi` is not touched. For a row without the marker this replaces zero characters
        // at position 0 with an empty string, which changes nothing.
        start.replace(start.find("XSI") == std::string::npos
                          ? 0
                          : start.find("XSI"),
                      start.find("XSI") == std::string::npos ? 0 : 3,
                      start.find("XSI") == std::string::npos ? "" : xsi);
        const std::string root = *row.tag ? row.tag : "Report";
        EXPECT_EQ(0, o.rc) << "line " << row.line;
        EXPECT_EQ(start + row.expectedNote +
                      "<codes></codes><severity>HIGH</severity>"
                      "<when>2024-01-02T03:04:05.000000+00:00</when>"
                      "<blob></blob></" + root + ">",
                  o.xml)
            << "line " << row.line;
    }
    // A present note, and the declaration.
    report.note = "a<b";
    EncoderOptions options = bareOptions();
    options.setOutputXMLHeader(true);
    const EncodeOutcome o = encodeValue(options, refTo(report));
    // Position 0 means the output begins with this text; the rest of the document is not compared.
    EXPECT_EQ(0u, o.xml.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
                             "<Report name=\"r\"><note>a&lt;b</note>"));
}

TEST(EncoderWalk, ChoicesAndUndefinedSelection)
{
    tr::Request request;
    request.selection = 2;
    request.ping      = "hi";
    CodecValueRef ref;
    tr::fillRequest(&ref, &request);
    EncodeOutcome o = encodeValue(bareOptions(), ref);
    EXPECT_EQ(0, o.rc);
    // A choice adds no element of its own: the root directly holds the element of the selected
    // alternative.
    EXPECT_EQ("<Request><ping>hi</ping></Request>", o.xml);

    request.selection = 1;
    request.report    = sampleReport();
    request.report.details.clear();
    tr::fillRequest(&ref, &request);
    o = encodeValue(bareOptions(), ref);
    EXPECT_EQ(0, o.rc);
    EXPECT_EQ(0u, o.xml.find("<Request><report name=\"r\"><note/><codes>"));

    request.selection = -1;
    tr::fillRequest(&ref, &request);
    EncoderOptions options = bareOptions();
    options.setFormattingMode(FM::e_TEXT);
    o = encodeValue(options, ref);
    EXPECT_EQ(-1, o.rc);
    EXPECT_FALSE(o.streamGood);
    // The open start tag is closed, the root is not.
    EXPECT_EQ("<Request>", o.xml);
    EXPECT_EQ("Undefined selection is not allowed : tag=??? "
              "formattingMode=4\n"
              "Failed to encode: tag=Request formattingMode=4\n",
              o.log);
}

// A tiny record with an attribute, simple content and an element.
struct Measure {
    kemt::DatetimeTz at;
    int              value = 0;
    std::string      extra;
    kemt::DatetimeTz when;
};

// Fills `t` with the member of the `Measure` at `d` that has the given `id`. The id is the one in
// the `MemberInfo` entry, not the entry's position, so each test's table can pick and order
// members freely. An unknown id yields -1.
int fillMeasureMember(CodecValueRef *t, const void *d, int id)
{
    const auto *m = static_cast<const Measure *>(d);
    switch (id) {
      case 1: return CodecValueRef::fillDatetimeTz(t, &m->at);
      case 2: return CodecValueRef::fillInt(t, &m->value);
      case 3: return CodecValueRef::fillString(t, &m->extra);
      case 4: return CodecValueRef::fillDatetimeTz(t, &m->when);
      default: return -1;
    }
}

TEST(EncoderWalk, AttributesPrintUnderTheWritersDefaults)
{
    static const kofber::MemberInfo k_MEMBERS[] = {
        {1, "at", 2, "", FM::e_ATTRIBUTE},
        {4, "when", 4, "", FM::e_DEFAULT}};
    Measure measure;
    measure.at   = kemt::DatetimeTz(kemt::Datetime(2024, 5, 6, 7, 8, 9, 10),
                                    0);
    // Both members hold the same instant, so a difference in the output can come only from the way
    // each is printed.
    measure.when = measure.at;
    CodecValueRef ref;
    ref.describeSequence(2, k_MEMBERS, &fillMeasureMember, "Measure",
                         &measure);
    EncoderOptions options = bareOptions();
    // These two options reach element content, which is printed with the encoder's options: three
    // digits and "Z". Attributes go through the writer's `addAttribute`, which is not given the
    // options, so `at` keeps six digits and "+00:00".
    options.setDatetimeFractionalSecondPrecision(3);
    options.setUseZAbbreviationForUtc(true);
    const EncodeOutcome o = encodeValue(options, ref);
    EXPECT_EQ(0, o.rc);
    EXPECT_EQ("<Measure at=\"2024-05-06T07:08:09.010000+00:00\">"
              "<when>2024-05-06T07:08:09.010Z</when></Measure>",
              o.xml);
}

TEST(EncoderWalk, SimpleContentWinsOverElements)
{
    static const kofber::MemberInfo k_MEMBERS[] = {
        {3, "extra", 5, "", FM::e_ATTRIBUTE},
        {2, "value", 5, "", FM::e_SIMPLE_CONTENT | FM::e_DEC},
        {4, "when", 4, "", FM::e_DEFAULT}};
    Measure measure;
    measure.value = 12;
    measure.extra = "cm";
    CodecValueRef ref;
    ref.describeSequence(3, k_MEMBERS, &fillMeasureMember, "Measure",
                         &measure);
    EncodeOutcome o = encodeValue(bareOptions(), ref);
    EXPECT_EQ(0, o.rc);
    // The first pass over the members writes the attributes and remembers the simple content's id.
    // Once that content is written the sequence is done, so `when` gets no element although it is
    // in the table.
    EXPECT_EQ("<Measure extra=\"cm\">12</Measure>", o.xml);

    // Only attributes: the root closes as an empty element.
    ref.describeSequence(1, k_MEMBERS, &fillMeasureMember, "Measure",
                         &measure);
    // The count of 1 takes only the `extra` entry of the table. Nothing follows the attribute, so
    // the start tag is still open when the root ends.
    o = encodeValue(bareOptions(), ref);
    EXPECT_EQ(0, o.rc);
    EXPECT_EQ("<Measure extra=\"cm\"/>", o.xml);

    // An attribute that cannot be printed fails the document.
    measure.extra = "bad\x01";
    // The ref is not described again: the walk fetches members from `measure` during the encode
    // and so sees the new text. The control character 0x01 is not allowed in XML 1.0.
    o = encodeValue(bareOptions(), ref);
    EXPECT_EQ(-1, o.rc);
    // 131072 is the value of `FM::e_ATTRIBUTE`, the member's own mode; the second line comes from
    // the frame and carries the root's mode 0.
    EXPECT_EQ("Failed to encode attribute: tag=extra formattingMode=131072\n"
              "Failed to encode: tag=Measure formattingMode=0\n",
              o.log);
}

TEST(EncoderWalk, ArraysByMode)
{
    tr::Report report = sampleReport();
    // A byte array in DEFAULT mode: one element per byte.
    static const kofber::MemberInfo k_MEMBERS[] = {
        {7, "blob", 4, "", FM::e_DEFAULT},
        {3, "detail", 6, "", FM::e_UNTAGGED}};
    CodecValueRef ref;
    // The count of 1 takes the `blob` entry alone; its bytes 'A' and 'B' come out as 65 and 66.
    ref.describeSequence(1, k_MEMBERS, &tr::fillReportMember, "R", &report);
    EncodeOutcome o = encodeValue(bareOptions(), ref);
    EXPECT_EQ(0, o.rc);
    EXPECT_EQ("<R><blob>65</blob><blob>66</blob></R>", o.xml);

    // UNTAGGED sequence elements write their members straight into the
    // enclosing element; an attribute then needs its start tag still open.
    static const kofber::MemberInfo k_UNTAGGED[] = {
        {3, "detail", 6, "", FM::e_UNTAGGED}};
    // Keeps only the entry {"k", 1}. As no `detail` tag is written, its `key` attribute goes into
    // the start tag of `R`, which is still open at that moment.
    report.details.resize(1);
    ref.describeSequence(1, k_UNTAGGED, &tr::fillReportMember, "R", &report);
    o = encodeValue(bareOptions(), ref);
    EXPECT_EQ(0, o.rc);
    EXPECT_EQ("<R key=\"k\"><code>1</code></R>", o.xml);
    // The second entry comes too late: the first one's `<code>` has closed the start tag of `R`.
    // `encodeAttribute` then fails the stream instead of writing "key" into the content, so the
    // output ends after the first entry, without `</R>`.
    report.details.push_back({"m", 2});
    o = encodeValue(bareOptions(), ref);
    EXPECT_EQ(-1, o.rc);
    EXPECT_EQ("<R key=\"k\"><code>1</code>", o.xml);
    // Only the start of the log is compared, because the enclosing element, the array and the
    // frame each add a line after it.
    EXPECT_EQ(0u, o.log.find("Failed to encode attribute: tag=key "
                             "formattingMode=131072\n"));

    // A failing list element: logged with mode 0.
    std::vector<std::optional<std::string>> notes = {std::string("a")};
    // The one entry holds "a", so no null is involved: it is the nullable element type that a list
    // does not accept.
    static const kofber::MemberInfo k_LIST[] = {
        {1, "notes", 5, "", FM::e_LIST}};
    CodecValueRef list;
    list.describeSequence(
        1, k_LIST,
        [](CodecValueRef *t, const void *d, int) {
            const auto *v =
                static_cast<const std::vector<std::optional<std::string>> *>(
                    d);
            // The array is described by its count, the size of an element, a fill function for one
            // element and the data pointer. `sizeof` does not evaluate `front()`, so this would be
            // valid for an empty vector too.
            t->describeArray(int(v->size()), sizeof(v->front()),
                             &CodecValueRef::fillNullableString, v->data());
            return 0;
        },
        "L", &notes);
    o = encodeValue(bareOptions(), list);
    EXPECT_EQ(-1, o.rc);
    // Output stops at the failure.
    EXPECT_EQ("<L><notes>", o.xml);
    // The list branch passes a literal 0 to the log instead of the member's `e_LIST` mode. It
    // still calls `endTag` after the failure, but the failed stream takes no more output, hence no
    // `</notes>`.
    EXPECT_EQ("Error while encoding list for: tag=notes formattingMode=0\n"
              "Failed to encode: tag=L formattingMode=0\n",
              o.log);
}

TEST(EncoderWalk, NullRootAndFailingArrayElement)
{
    std::optional<std::string> none;
    CodecValueRef              ref;
    CodecValueRef::fillNullableString(&ref, &none);
    EncodeOutcome o = encodeValue(bareOptions(), ref);
    EXPECT_EQ(-1, o.rc);
    // An optional has no type name, so the root is "anyType". A null value fails in
    // `encodeContent` without a line of its own, which leaves only the frame's message.
    EXPECT_EQ("<anyType>", o.xml);
    EXPECT_EQ("Failed to encode: tag=anyType formattingMode=0\n", o.log);

    // An element whose text is not valid: the element, then the array.
    tr::Report report = sampleReport();
    // Spoils the second of the two entries, so the first is encoded normally and the array reports
    // index 1, counted from 0.
    report.details[1].key = "\x02";
    static const kofber::MemberInfo k_MEMBERS[] = {
        {3, "detail", 6, "", FM::e_DEFAULT}};
    ref.describeSequence(1, k_MEMBERS, &tr::fillReportMember, "R", &report);
    o = encodeValue(bareOptions(), ref);
    EXPECT_EQ(-1, o.rc);
    // The lines run from the inside out, as each level logs on its way back: the attribute, the
    // `detail` element, the array, then the frame.
    EXPECT_EQ("Failed to encode attribute: tag=key formattingMode=131072\n"
              "Unable to encode value: tag=detail formattingMode=0\n"
              "Error while encoding array element: index=1 tag=detail "
              "formattingMode=0\n"
              "Failed to encode: tag=R formattingMode=0\n",
              o.log);
}

TEST(EncoderWalk, StandardTypesAndPrettyLayout)
{
    // The walk serves plain protocol types too: a vector and an optional.
    std::vector<int> numbers = {5, 6};
    EncoderOptions   options = bareOptions();
    // A vector supplies no type name; without this tag the root would be "anyType".
    options.setTag("n");
    // The root's mode is taken from the options, and a root array is printed as the content of the
    // single root element: "5 6".
    options.setFormattingMode(FM::e_LIST);
    EncodeOutcome o = encodeValue(options, numbers);
    EXPECT_EQ(0, o.rc);
    EXPECT_EQ("<n>5 6</n>", o.xml);

    const tr::Report report = sampleReport();
    // Starting again from fresh options drops the tag "n" and the list mode.
    options = bareOptions();
    options.setEncodingStyle(kofxml::EncodingStyle::e_PRETTY);
    options.setSpacesPerLevel(2);
    o = encodeValue(options, refTo(report));
    EXPECT_EQ(0, o.rc);
    // Elements with child elements spread over several lines, two spaces per level, while those
    // holding only text stay on one line. The trailing newline follows the root's end tag.
    EXPECT_EQ("<Report name=\"r\">\n"
              "  <note/>\n"
              "  <detail key=\"k\">\n"
              "    <code>1</code>\n"
              "  </detail>\n"
              "  <detail key=\"m\">\n"
              "    <code>-2</code>\n"
              "  </detail>\n"
              "  <codes>1 2 3</codes>\n"
              "  <severity>HIGH</severity>\n"
              "  <when>2024-01-02T03:04:05.000000+00:00</when>\n"
              "  <blob>QUI=</blob>\n"
              "</Report>\n",
              o.xml);
}

}  // namespace
