/*
 * Pins the names of event types and the printed text of events, requests and registration options.
 * Streaming with operator<< gives the one-line form, while a direct print() call checks the
 * indentation. The event test searches for fragments rather than comparing the whole text, so the
 * exact layout of the hex dump stays open.
 */
#include <hudt_event.h>
#include <hudt_registrationoptions.h>
#include <hudt_request.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(EventTypeTest, NamesAndUnknownValues)
{
    // The values 6 and -1 lie just outside the enumerators 0 to 5 and must give the fallback name.
    const struct {
        int         value;
        const char *name;
    } cases[] = {{0, "RESPONSE_MESSAGE"}, {1, "SESSION_MESSAGE"},  {2, "RECEIVED"},
                 {3, "RECEIVED_FAILURE"}, {4, "SESSION_CLOSED"},   {5, "REQUEST_CLOSED"},
                 {6, "(* UNKNOWN *)"},    {-1, "(* UNKNOWN *)"}};
    for (const auto &c : cases) {
        EXPECT_STREQ(c.name, hudt::EventType::toString(c.value)) << c.value;
    }
    std::ostringstream stream;
    // Without its own operator<< the unscoped enumeration would print as the integer 4.
    stream << hudt::EventType::e_SESSION_CLOSED;
    EXPECT_EQ("SESSION_CLOSED", stream.str());
}

TEST(EventTest, PrintsEveryAttributeByItsName)
{
    // Declared before the blob that is given its address, so it is destroyed after it.
    kuwb::PooledBlobBufferFactory factory(64);
    kuwb::Blob                    data(&factory);
    kuwb::BlobUtil::appendBytes(&data, "AB", 2);

    hudt::Event event;
    event.isFinal    = true;
    event.correlator = hudt::Correlator(std::int64_t(9));
    event.type       = hudt::EventType::e_REQUEST_CLOSED;
    event.message.payload().emplace_back("raw", data);

    std::ostringstream oneLine;
    oneLine << event;
    const std::string text = oneLine.str();
    // Position 0 means that the text must begin with this fragment, not merely contain it.
    EXPECT_EQ(0u, text.find("[ isFinal = true message = [ options = [ ] payload = [ [ type = \"raw\""))
        << text;
    // The letters A and B are the bytes 0x41 and 0x42, hence 4142.
    EXPECT_NE(std::string::npos, text.find("4142")) << "the data's hex dump: " << text;
    EXPECT_NE(std::string::npos, text.find("requestId = [ INTEGER = 9 ]")) << text;
    EXPECT_NE(std::string::npos, text.find("session = NULL")) << text;
    EXPECT_NE(std::string::npos, text.find("type = REQUEST_CLOSED ]")) << text;

    std::ostringstream multiLine;
    // Level 1 at 2 spaces per level puts the opening bracket at column 2 and the attributes, one
    // level deeper, at column 4.
    event.print(multiLine, 1, 2);
    EXPECT_EQ(0u, multiLine.str().find("  [\n    isFinal = true\n    message = [\n"))
        << multiLine.str();
}

TEST(EventTest, RequestAndOptionsPrint)
{
    hudt::Request request;
    // A single flag is changed, so the expected text also pins the other two defaults as false.
    request.doNotReply = true;
    std::ostringstream stream;
    stream << request;
    EXPECT_EQ("[ correlator = [ UNSET ] message = [ options = [ ] payload = [ ] ] doNotReply = true "
              "receiptRequested = false retryable = false ]",
              stream.str());

    hudt::RegistrationOptions options;
    options.priority = 3;
    std::ostringstream optionsStream;
    optionsStream << options;
    EXPECT_EQ("[ priority = 3 ]", optionsStream.str());
}

}  // namespace
