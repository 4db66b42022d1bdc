#include <kofxml_encoder.h>

#include <kofxml_decoder.h>
#include <kofxml_decoderoptions.h>
#include <kofxml_encoderoptions.h>
#include <kofxml_markupwriter.h>
#include <kofxml_minireader.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using kofxml::Encoder;
using kofxml::EncoderOptions;
using kofxml::MarkupWriter;

const char k_XSI[] = "http://www.w3.org/2001/XMLSchema-instance";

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
    EXPECT_EQ(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
                          "<Rec xmlns:xsi=\"") +
                  k_XSI + "\"><a>1</a><b>x</b></Rec>",
              encode(EncoderOptions(), "Rec", &rc));
    EXPECT_EQ(0, rc);

    EncoderOptions options;
    options.setOutputXMLHeader(false);
    options.setOutputXSIAlias(false);
    EXPECT_EQ("<anyType><a>1</a><b>x</b></anyType>",
              encode(options, "", &rc));
    options.setTag("Named");
    options.setObjectNamespace("urn:x");
    EXPECT_EQ("<Named xmlns=\"urn:x\"><a>1</a><b>x</b></Named>",
              encode(options, "Rec", &rc));
    options.setOutputXSIAlias(true);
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
    options.setInitialIndentLevel(1);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n    <Rec/>\n",
              encode(options, "Rec", &rc,
                     [](MarkupWriter *, int) { return 0; }));
}

TEST(Encoder, ContentFailure)
{
    EncoderOptions options;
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
    Encoder encoder(nullptr);
    encoder.logFailure("Error while encoding array element", "t", 1, 4);
    encoder.logFailure("Failed to encode", "u", 0, -1);
    EXPECT_EQ("Error while encoding array element: index=4 tag=t "
              "formattingMode=1\n"
              "Failed to encode: tag=u formattingMode=0\n",
              encoder.loggedMessages());
}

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
    EXPECT_EQ("<r><d>97</d><d>-1</d>", bytes("a\xff", 0, &rc));
    EXPECT_EQ("<r><d>97</d><d>-1</d>", bytes("a\xff", 1, &rc));
    EXPECT_EQ("<r><d>97 98 -1</d>", bytes("ab\xff", 0x100000, &rc));
    EXPECT_EQ("<r", bytes("", 0, &rc));   // no element for no byte
    std::string log;
    bytes("a\xc3", 4, &rc, &log);
    EXPECT_EQ(-1, rc);
    EXPECT_EQ("Failed to encode: tag=d formattingMode=4\n", log);
}

// What the encoder writes, the decoder reads back: base64 one way and the
// other, and the per-byte form, which the decoder reads in mode 1 (it
// reads mode 0 as base64).
TEST(Encoder, ByteVectorsRoundTrip)
{
    const std::string data("\x00\x01\x7f\x80\xff", 5);
    for (int mode : {3, 2, 0x100000}) {
        int         rc;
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

}  // namespace
