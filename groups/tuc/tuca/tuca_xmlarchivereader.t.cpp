/*
 * Tests the XML archive reader through the archive factory, which is given the XML text itself
 * where a file name could stand. Each test reads a whole text with `readText` and compares the
 * items, the position after each one and the number of error records. A position of 0 marks an
 * item that failed to decode, and the observer inherited from the fixture's base supplies the log
 * records behind `errorsLogged` and `logged`.
 */
#include <tuca_xmlarchivereader.h>

#include <tuca_archivetestutil.t.h>

#include <nyqt_archiveitem.h>
#include <nyqt_argument.h>
#include <nyqt_value.h>

#include <kemt_datetime.h>
#include <kemt_datetimetz.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuca_xmlarchivereader_t {
namespace {

using namespace tuca_archivetestutil;

class XmlArchiveReaderTest : public ArchiveFileTest {
  protected:
    ReadResult readText(const std::string &text)
    {
        kyrma::ManagedPtr<tucp::ArchiveReader> reader =
                                         d_factory.openArchiveReader(text);
        EXPECT_TRUE(reader);
        return readAll(reader.get());
    }

    // Whether an error record mentions `text`.
    bool logged(const std::string &text) const
    {
        // Searches the records gathered so far in the test, not just those of the latest text.
        for (const std::string &message : d_observer.messages()) {
            if (message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

const std::string k_RETURN =
    "<item><functionReturn><finishTimestamp>5</finishTimestamp>"
    "</functionReturn></item>";

TEST_F(XmlArchiveReaderTest, TwoItemsGivePositionsAfterEachSeparator)
{
    // The line breaks and indentation inside the item must not disturb decoding, and they count
    // towards the positions.
    const std::string call =
        "<item>\n  <functionCall>\n    <instanceCookie>7</instanceCookie>\n"
        "    <functionCookie>1</functionCookie>\n"
        "    <startTimestamp>-9</startTimestamp>\n  </functionCall>\n"
        "</item>\n";
    const std::string text = call + "<!---->" + k_RETURN + "<!---->";
    const ReadResult  read = readText(text);
    ASSERT_EQ(2u, read.items.size());
    // Positions are counted from the start of the whole text and include the separator, which is 7
    // characters long. The second one is therefore the full length of the text, not the length of
    // the second segment.
    EXPECT_EQ(std::int64_t(call.size() + 7), read.positions[0]);
    EXPECT_EQ(std::int64_t(text.size()), read.positions[1]);
    EXPECT_EQ(7, read.items[0].functionCall().instanceCookie());
    EXPECT_EQ(1, read.items[0].functionCall().functionCookie());
    EXPECT_EQ(-9, read.items[0].functionCall().startTimestamp());
    EXPECT_EQ(5, read.items[1].functionReturn().finishTimestamp());
    EXPECT_EQ(0, errorsLogged());
}

TEST_F(XmlArchiveReaderTest, TheLastItemMayLackItsSeparator)
{
    const ReadResult read = readText(k_RETURN + "<!---->" + k_RETURN);
    ASSERT_EQ(2u, read.items.size());
    // Two items and one separator: the last position is the end of the text, with no second 7
    // added.
    EXPECT_EQ(std::int64_t(2 * k_RETURN.size() + 7), read.positions[1]);
    EXPECT_EQ(5, read.items[1].functionReturn().finishTimestamp());
}

TEST_F(XmlArchiveReaderTest, ASeparatorRightAfterAPartialOneIsFound)
{
    // "<!-" and then the separator: the '<' that breaks the partial match
    // starts the real one.
    const std::string first = k_RETURN + "<!-<!---->";
    const ReadResult  read  = readText(first + k_RETURN + "<!---->");
    ASSERT_LE(1u, read.items.size());
    // Had the scan dropped the '<' that broke the match, it would have run on to the final
    // separator, and this position would be larger by `k_RETURN.size() + 7`. A position other than
    // 0 also means that the item decodes although a stray "<!-" follows its root element.
    EXPECT_EQ(std::int64_t(first.size()), read.positions[0]);
}

TEST_F(XmlArchiveReaderTest, ArgumentsValuesAndUnknownElements)
{
    // Repeated `args`, `object` and `array` elements each add one entry to their list. In the
    // second item the unknown `color` has a child of its own and stands between two known fields,
    // so reading cookie 8 after it shows that the whole element was skipped. The third item ends
    // the text without a separator.
    const std::string text =
        "<item><functionData>"
        "<args><cookie>1</cookie></args>"
        "<args><cookie>2</cookie><value><integer>-3</integer></value></args>"
        "<args><cookie>3</cookie><value><object><cookie>4</cookie>"
        "<value><string>s</string></value></object>"
        "<object><cookie>5</cookie></object></value></args>"
        "<args><cookie>6</cookie><value><array><real>1.5</real></array>"
        "<array><boolean>true</boolean></array></value></args>"
        "</functionData></item><!---->"
        "<item><functionCall><instanceCookie>4</instanceCookie>"
        "<color>blue<shade>dark</shade></color>"
        "<functionCookie>8</functionCookie></functionCall></item><!---->"
        "<item><archiveHeader><version>MEJ.1.1</version>"
        "<startLocalTime>2024-05-06T07:08:09.010+00:00</startLocalTime>"
        "<timestampFrequency>1000000000</timestampFrequency>"
        "</archiveHeader></item>";
    const ReadResult read = readText(text);
    ASSERT_EQ(3u, read.items.size());
    // Asserted before the contents are looked at, because a failed item is also listed, with
    // position 0 and possibly half filled.
    ASSERT_NE(0, read.positions[2]);

    const std::pmr::vector<nyqt::Argument> &args =
                                       read.items[0].functionData().args();
    ASSERT_EQ(4u, args.size());
    EXPECT_EQ(1, args[0].cookie());
    EXPECT_TRUE(args[0].value().isNull()) << "a cookie and no value";
    EXPECT_EQ(-3, args[1].value().value().integer());
    const nyqt::Value::Members &members = args[2].value().value().object();
    // Member 4 carries a value and member 5 has just a cookie, so the second must be present with
    // a null value instead of being dropped.
    ASSERT_EQ(2u, members.size());
    EXPECT_EQ("s", members[0].value().value().string());
    EXPECT_TRUE(members[1].value().isNull());
    const nyqt::Value::Elements &elements = args[3].value().value().array();
    ASSERT_EQ(2u, elements.size());
    EXPECT_EQ(1.5, elements[0].real());
    EXPECT_TRUE(elements[1].boolean());

    EXPECT_EQ(4, read.items[1].functionCall().instanceCookie());
    EXPECT_EQ(8, read.items[1].functionCall().functionCookie());

    const nyqt::ArchiveHeader &header = read.items[2].archiveHeader();
    EXPECT_EQ("MEJ.1.1", header.version());
    // The fraction .010 is 10 milliseconds, the last argument of the Datetime.
    EXPECT_EQ(kemt::DatetimeTz(kemt::Datetime(2024, 5, 6, 7, 8, 9, 10), 0),
              header.startLocalTime());
    EXPECT_EQ(1000000000, header.timestampFrequency());
    // Skipping the unknown elements must not leave an error record.
    EXPECT_EQ(0, errorsLogged());
}

TEST_F(XmlArchiveReaderTest, BadSegmentsReturnZeroWithALogRecord)
{
    // The cases cover a choice with no child and one with two, both for the item itself and for a
    // value inside it, then text that is not a number, a document cut short and text that is no
    // XML.
    const struct {
        const char *text;
        const char *message;   // part of the log record
    } k_CASES[] = {
        {"<item></item>", "No elements selected in choice."},
        {"<item><functionData><args><cookie>1</cookie><value><integer>1"
         "</integer><string>x</string></value></args></functionData></item>",
         "Only one selection is permitted inside choice."},
        {"<item><functionReturn></functionReturn><functionCall>"
         "</functionCall></item>",
         "Only one selection is permitted inside choice."},
        {"<item><functionData><args><cookie>1</cookie><value></value></args>"
         "</functionData></item>",
         "No elements selected in choice."},
        {"<item><functionReturn><finishTimestamp>five</finishTimestamp>"
         "</functionReturn></item>",
         "XML"},
        {"<item><functionReturn>", "XML"},
        {"not xml at all", "XML"},
    };
    // The observer is shared by the cases, so the count runs on: each case must add exactly one
    // record, the third case bringing it to 3.
    int expected = 0;
    for (const auto &c : k_CASES) {
        const ReadResult read = readText(c.text);
        // A segment that fails still yields one entry in the result, which is where its position 0
        // is found.
        ASSERT_EQ(1u, read.items.size()) << c.text;
        EXPECT_EQ(0, read.positions[0]) << c.text;
        EXPECT_EQ(++expected, errorsLogged()) << c.text;
        EXPECT_TRUE(logged(c.message)) << c.text;
    }
}

TEST_F(XmlArchiveReaderTest, NestingBeyondThirtyTwoFails)
{
    std::string open, close;
    // Forty arrays pass the limit of 32 on their own, before the elements around them are counted.
    // The tags are balanced and the innermost value is valid, so depth is what makes this text
    // fail.
    for (int i = 0; i < 40; ++i) {
        open += "<array>";
        close = "</array>" + close;
    }
    const ReadResult read = readText(
        "<item><functionData><args><cookie>1</cookie><value>" + open
        + "<integer>1</integer>" + close + "</value></args></functionData>"
          "</item>");
    ASSERT_EQ(1u, read.items.size());
    EXPECT_EQ(0, read.positions[0]);
    EXPECT_EQ(1, errorsLogged());
}

}  // namespace
}  // namespace tuca_xmlarchivereader_t
