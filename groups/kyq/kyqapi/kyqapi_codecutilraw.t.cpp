/*
 * Tests the codec facade by encoding aggregates of a test schema into string buffers, decoding
 * them into fresh aggregates and comparing the two. Failures are provoked with unsupported types,
 * malformed input, a scalar root and a buffer that refuses bytes. For these the tests compare the
 * error description with the captured log record, since both must carry the same text, apart from
 * the number that the log adds for an unsupported type. The logger is shared by the suite, so each
 * test looks only at the records published after its own SetUp.
 */
#include <kyqapi_codecutilraw.h>

#include <kyqapi_codecoptions.h>
#include <kyqapi_encodingtype.h>
#include <kyqapi_testschema.t.h>

#include <kofxml_testrequests.t.h>

#include <kezm_codecvalue.h>

#include <kofber_berencoder.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_testobserver.h>

#include <konm_list.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kyqapi::CodecUtilRaw;
using kyqapi::EncodingType;
using kyqapi_test::TestSchema;
using testing::HasSubstr;
using testing::StartsWith;

// The cast is unchecked, so the aggregate must hold a LIST; a CHOICE such as "Pick" must not be
// passed.
const konm_List &listOf(const kezm_Aggregate &aggregate)
{
    return *static_cast<const konm_List *>(aggregate.rawData().data());
}

// The one-line printed form of a LIST or CHOICE aggregate's value.
std::string printed(const kezm_Aggregate &aggregate)
{
    std::ostringstream stream;
    aggregate.rawData().getElemRef().print(stream);
    return stream.str();
}

// Captures the INFO records of the facade: one logger manager for the
// suite (the process allows one attribute context), and each test looks at
// the records published since it began.
class CodecUtilRawTest : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        kivl_LoggerManagerConfiguration config;
        // The facade's INFO records have severity 128, so the thresholds must let that level
        // through.
        config.setDefaultThresholdLevels(128, 128, 0, 0);
        s_observer = new kivl_TestObserver();
        s_manager  = new kivl_LoggerManager(s_observer, config);
    }
    static void TearDownTestSuite()
    {
        // The manager was given a pointer to the observer, so it is deleted first.
        delete s_manager;
        delete s_observer;
    }
    // Remembers how many records earlier tests left behind; records() skips that many.
    void SetUp() override { d_first = s_observer->numPublications(); }

    std::vector<kivl_TestObserver::Publication> records() const
    {
        // The local copy matters: both iterators in the next statement have to come from the same
        // vector.
        const auto all = s_observer->publications();
        return {all.begin() + d_first, all.end()};
    }

    static kivl_TestObserver  *s_observer;
    static kivl_LoggerManager *s_manager;
    int                        d_first = 0;
    kyqapi::CodecOptions       d_options;
};

kivl_TestObserver  *CodecUtilRawTest::s_observer = nullptr;
kivl_LoggerManager *CodecUtilRawTest::s_manager  = nullptr;

// Accepts at most `d_room` bytes.
class LimitedBuf : public std::streambuf {
  public:
    explicit LimitedBuf(int room) : d_room(room) {}

  protected:
    // Takes what still fits and reports a short count, which is how a stream buffer signals a
    // failed write. With room for 5 bytes a write of 8 returns 5 and leaves 0. The bytes
    // themselves are dropped.
    std::streamsize xsputn(const char *, std::streamsize n) override
    {
        const std::streamsize taken = std::min<std::streamsize>(n, d_room);
        d_room -= int(taken);
        return taken;
    }
    // No put area is ever set up, so every single-character write arrives here and is counted too.
    // sync() is not overridden and therefore succeeds; failures come from the writes alone.
    int_type overflow(int_type c) override
    {
        if (d_room == 0 || traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::eof();
        }
        --d_room;
        return c;
    }

  private:
    int d_room;
};

TEST_F(CodecUtilRawTest, RoundTripsInEveryEncodingOverManyShapes)
{
    TestSchema s;
    struct Shape {
        const char *record;
        void (*fill)(const kezm_Aggregate &);
    } shapes[] = {
        {"Small", &kyqapi_test::fillSmall},
        {"Nest",
         [](const kezm_Aggregate &a) {
             kyqapi_test::fillNesting(a);
             a.field("b").storeValue("last");
         }},
        {"Inner",
         [](const kezm_Aggregate &a) {
             a.field("x").storeValue(-1);
             a.field("s").storeValue("only");
         }},
        {"Pick",   // a choice at the top
         [](const kezm_Aggregate &a) {
             a.makeSelection("t").storeValue("chosen");
         }},
        {"Pick",
         [](const kezm_Aggregate &a) {
             // Selects "in" and sets its x, then reaches s of the same selection by its path from
             // the top.
             a.makeSelection("in").field("x").storeValue(3);
             a.field("in", "s").storeValue("deep");
         }},
    };
    const int encodings[] = {EncodingType::e_XML, EncodingType::e_BER,
                             EncodingType::e_KONX, EncodingType::e_JSON};
    for (const Shape &shape : shapes) {
        const kezm_Aggregate source = s.make(shape.record);
        shape.fill(source);
        for (int encoding : encodings) {
            const std::string name = std::string(shape.record) + " in "
                                   + EncodingType::toAscii(encoding);
            // Stays in place through both calls, which shows that success does not write the
            // description.
            std::pmr::string error("untouched");
            std::stringbuf   out;
            ASSERT_EQ(0, CodecUtilRaw::encode(&error, &out, source, encoding,
                                              d_options))
                << name << ": " << error;
            std::stringbuf in(out.str());
            // A new target for each encoding; one filled by an earlier round could hide a field
            // that was not decoded.
            kezm_Aggregate target = s.make(shape.record);
            ASSERT_EQ(0, CodecUtilRaw::decode(&error, &in, target, encoding,
                                              d_options))
                << name << ": " << error << "\n" << out.str();
            EXPECT_EQ(printed(source), printed(target)) << name << "\n"
                                                        << out.str();
            EXPECT_EQ("untouched", error) << name;
        }
    }
    // Five shapes in four encodings make 40 successful calls, and none of them may log.
    EXPECT_TRUE(records().empty());
}

TEST_F(CodecUtilRawTest, EveryTypeRoundTripsThroughBerAndKonx)
{
    TestSchema           s;
    const kezm_Aggregate all = s.make("All");
    kyqapi_test::fillAll(all);
    for (int encoding : {int(EncodingType::e_BER), int(EncodingType::e_KONX)}) {
        std::pmr::string error;
        std::stringbuf   out;
        ASSERT_EQ(0, CodecUtilRaw::encode(&error, &out, all, encoding,
                                          d_options))
            << error;
        std::stringbuf       in(out.str());
        const kezm_Aggregate target = s.make("All");
        ASSERT_EQ(0, CodecUtilRaw::decode(&error, &in, target, encoding,
                                          d_options))
            << error;
        // Compares the list values themselves rather than their printed form, so a difference that
        // printing would hide still fails.
        EXPECT_EQ(listOf(all), listOf(target)) << encoding;
    }
}

TEST_F(CodecUtilRawTest, UnsupportedEncodingTypes)
{
    TestSchema           s;
    const kezm_Aggregate small = s.make("Small");
    // RAW and KONM have codes but no codec here; 6 and -1 lie just outside the range of codes.
    for (int type : {0, 4, 6, -1}) {
        std::pmr::string error("old text");
        // These two bytes are valid KONX input, so the refusal can only be due to the type.
        std::stringbuf   buf("\x03\x01");
        EXPECT_EQ(1, CodecUtilRaw::encode(&error, &buf, small, type,
                                          d_options));
        EXPECT_EQ("Unsupported encoding type", error);
        // Set again so that decode, too, must replace the old text rather than append to it.
        error = "old text";
        EXPECT_EQ(1, CodecUtilRaw::decode(&error, &buf, small, type,
                                          d_options));
        EXPECT_EQ("Unsupported encoding type", error);
    }
    const auto published = records();
    // Four types with one encode and one decode each give 8 records. Type 0 fills places 0 and 1,
    // type 4 places 2 and 3, and type -1 places 6 and 7.
    ASSERT_EQ(8u, published.size());
    EXPECT_EQ("Unsupported encoding type: 0", published[0].message);
    EXPECT_EQ("Unsupported encoding type: 4", published[2].message);
    EXPECT_EQ("Unsupported encoding type: -1", published[7].message);
    for (const auto &record : published) {
        EXPECT_EQ("KYQAPI.CODECUTILRAW", record.category);
        EXPECT_EQ(128, record.severity);
    }
}

TEST_F(CodecUtilRawTest, JsonRefusesAScalarRootWhichTheOthersEncode)
{
    TestSchema           s;
    const kezm_Aggregate small = s.make("Small");
    kyqapi_test::fillSmall(small);
    // A field of the record is itself an aggregate, here with a scalar value and no enclosing
    // sequence.
    const kezm_Aggregate scalar = small.field("a");
    std::pmr::string     error;
    std::stringbuf       json;
    EXPECT_NE(0, CodecUtilRaw::encode(&error, &json, scalar,
                                      EncodingType::e_JSON, d_options));
    EXPECT_THAT(std::string(error),
                StartsWith("JSON encoder failed: Encoded object must be a "
                           "Sequence, Choice or Array type."));
    // Exactly one record, so the facade logs the failure once, with the same text as the
    // description.
    ASSERT_EQ(1u, records().size());
    EXPECT_EQ(std::string(error), records()[0].message);

    for (int encoding : {int(EncodingType::e_XML), int(EncodingType::e_BER),
                         int(EncodingType::e_KONX)}) {
        std::stringbuf out;
        EXPECT_EQ(0, CodecUtilRaw::encode(&error, &out, scalar, encoding,
                                          d_options))
            << encoding << ": " << error;
        EXPECT_FALSE(out.str().empty());
    }
}

TEST_F(CodecUtilRawTest, CodecFailuresCarryTheCodecsDiagnostics)
{
    TestSchema           s;
    const kezm_Aggregate small = s.make("Small");
    // `prefix` is the facade's part of the message; `detail` is text expected from the codec
    // itself.
    struct Case {
        int         encoding;
        const char *input;
        const char *prefix;
        const char *detail;
    } cases[] = {
        {EncodingType::e_JSON, "\"text\"", "JSON decoder failed: ",
         "Error advancing to the first token. "},
        {EncodingType::e_XML, "<Small><a>x</a>", "XML decoder failed: ", ""},
        {EncodingType::e_BER, "\x80\x01", "BER decoder failed: ", ""},
    };
    for (const Case &c : cases) {
        std::pmr::string error;
        // Each case gets its own buffer and description, while `small` is reused as the target:
        // its content after a failure is of no interest here.
        std::stringbuf   in(c.input);
        EXPECT_NE(0, CodecUtilRaw::decode(&error, &in, small, c.encoding,
                                          d_options))
            << c.prefix;
        EXPECT_THAT(std::string(error), StartsWith(c.prefix));
        EXPECT_THAT(std::string(error), HasSubstr(c.detail));
        // Guards back(), which must not be called on an empty vector.
        ASSERT_FALSE(records().empty());
        EXPECT_EQ(std::string(error), records().back().message);
    }
}

TEST_F(CodecUtilRawTest, KonxBytesAndFailures)
{
    TestSchema     s;
    kezm_Aggregate small = s.make("Small");
    small.makeNull();
    std::pmr::string error;
    std::stringbuf   out;
    ASSERT_EQ(0, CodecUtilRaw::encode(&error, &out, small,
                                      EncodingType::e_KONX, d_options));
    // The version byte 3, followed by the one byte that a null record takes.
    EXPECT_EQ(std::string("\x03\x01", 2), out.str());

    // Versions 1 to 3 are read; 0 and 4 and an empty stream are not.
    struct Case {
        // A std::string built with an explicit length, because some inputs contain zero bytes at
        // which a plain C string would end.
        std::string bytes;
        int         result;
    } cases[] = {
        {std::string("\x03\x01", 2), 0},
        {std::string("\x01\x02\x02\x06\x00\x00\x00\x05\x01q", 10), 0},
        {std::string("\x00\x01", 2), 1},
        {std::string("\x04\x01", 2), 1},
        {std::string(), 1},
        {std::string("\x03\x00\x01", 3), 1},
    };
    for (const Case &c : cases) {
        // A fresh target per case, so a failed decode cannot affect the next one.
        kezm_Aggregate   target = s.make("Inner");
        std::pmr::string text;
        std::stringbuf   in(c.bytes);
        EXPECT_EQ(c.result, CodecUtilRaw::decode(&text, &in, target,
                                                 EncodingType::e_KONX,
                                                 d_options))
            << c.bytes.size();
        EXPECT_EQ(c.result ? "KONX decoder failed" : "", text);
    }

    // A buffer that takes nothing.
    LimitedBuf full(0);
    // Even the version byte is refused. LimitedBuf's sync succeeds, so the failure has to be
    // noticed from the write.
    EXPECT_EQ(1, CodecUtilRaw::encode(&error, &full, small,
                                      EncodingType::e_KONX, d_options));
    EXPECT_EQ("KONX encoder failed", error);
    EXPECT_EQ("KONX encoder failed", records().back().message);
}

TEST_F(CodecUtilRawTest, BerEncoderFailureKeepsTheTrailingBlank)
{
    TestSchema           s;
    const kezm_Aggregate small = s.make("Small");
    kyqapi_test::fillSmall(small);
    LimitedBuf           full(0);
    std::pmr::string     error;
    const int            rc = CodecUtilRaw::encode(&error, &full, small,
                                        EncodingType::e_BER, d_options);
    EXPECT_NE(0, rc);
    // The prefix with its blank, then exactly what the encoder logged.
    LimitedBuf         again(0);
    // A second encoder with the same options, value and lack of room reproduces the failure, so
    // the expected text and result come from the encoder itself and need not be spelled out here.
    kofber::BerEncoder encoder(&d_options.berEncoderOptions());
    EXPECT_EQ(rc, encoder.encode(&again, kezm_CodecValue(small.rawData())));
    EXPECT_EQ("BER encoder failed: " + std::string(encoder.loggedMessages()),
              std::string(error));
    EXPECT_EQ(std::string(error), records().back().message);
}

TEST_F(CodecUtilRawTest, OptionsReachTheirCodec)
{
    TestSchema           s;
    const kezm_Aggregate inner = s.make("Inner");
    inner.field("x").storeValue(1);
    inner.field("s").storeValue("t");
    std::pmr::string error;

    d_options.xmlEncoderOptions().setTag("Root");
    // Headers are on by default and would precede the root element, so the output could not start
    // with "<Root".
    d_options.xmlEncoderOptions().setOutputXMLHeader(false);
    std::stringbuf xml;
    ASSERT_EQ(0, CodecUtilRaw::encode(&error, &xml, inner,
                                      EncodingType::e_XML, d_options));
    EXPECT_THAT(xml.str(), StartsWith("<Root"));

    d_options.jsonEncoderOptions().setEncodingStyle(
                                              kofjsn::EncodingStyle::e_PRETTY);
    std::stringbuf json;
    ASSERT_EQ(0, CodecUtilRaw::encode(&error, &json, inner,
                                      EncodingType::e_JSON, d_options));
    // A line break shows that the style set above reached the JSON encoder.
    EXPECT_THAT(json.str(), HasSubstr("\n"));
}

TEST_F(CodecUtilRawTest, XmlStepForACodecValueRef)
{
    namespace tr = kofxml_testrequests;
    tr::Request request;
    request.selection = 2;
    request.ping      = "hi";
    // This value is no kezm_Aggregate, so it cannot go through encode(); the encodeXml template
    // takes it directly.
    kofxml::CodecValueRef ref;
    tr::fillRequest(&ref, &request);
    kofxml::EncoderOptions options;
    options.setOutputXMLHeader(false);
    std::pmr::string error("untouched");
    std::stringbuf   out;
    ASSERT_EQ(0, CodecUtilRaw::encodeXml(&error, &out, ref, options));
    EXPECT_THAT(out.str(), HasSubstr("<ping>hi</ping></Request>"));
    EXPECT_EQ("untouched", error);

    // No selection: the encoder's log becomes the description.
    request.selection = -1;
    // Fills the reference again, so that it describes the request as it stands after the change.
    tr::fillRequest(&ref, &request);
    std::stringbuf bad;
    EXPECT_NE(0, CodecUtilRaw::encodeXml(&error, &bad, ref, options));
    EXPECT_THAT(std::string(error), StartsWith("XML encoder failed: "));
    EXPECT_THAT(std::string(error), HasSubstr("???"));
    EXPECT_EQ(std::string(error), records().back().message);
}

}  // namespace
