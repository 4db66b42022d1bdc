/*
 * Writes small documents into a string buffer and compares the exact text, along with the column,
 * tag state and open-element count reported on the way. The cases cover compact output, indented
 * output with wrapped attributes, a negative indent width and a malformed attribute value.
 */
#include <kofxml_markupwriter.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using kofxml::MarkupWriter;

TEST(MarkupWriter, CompactHasNoLineBreaks)
{
    std::stringbuf out;
    MarkupWriter   writer(&out, 3, 4, -1);
    EXPECT_EQ(0, writer.level());   // forced to 0 by the negative wrap
    writer.writeDeclaration("UTF-8");
    // The declaration is 39 characters long: 5 for its opening, 14 for the version, 17 for the
    // encoding and 3 for the closing part.
    EXPECT_EQ(39, writer.column());
    EXPECT_EQ(MarkupWriter::e_AFTER_DECLARATION, writer.tagState());
    writer.startTag("r");
    writer.addAttribute("a", "x<\"y\"");
    writer.startTag("e");
    writer.endTag("e");
    writer.startTag("t");
    // The length 5 counts source characters; the ampersand becomes five characters in the output.
    writer.writeText("1 & 2", 5);
    writer.endTag("t");
    EXPECT_EQ(MarkupWriter::e_AFTER_CONTENT, writer.tagState());
    writer.endTag("r");
    EXPECT_EQ(MarkupWriter::e_DOCUMENT_DONE, writer.tagState());
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><r a=\"x&lt;"
              "&quot;y&quot;\"><e/><t>1 &amp; 2</t></r>",
              out.str());
    EXPECT_EQ(0, writer.numOpenElements());   // not counted without wrap
}

TEST(MarkupWriter, PrettyLayoutAndWrap)
{
    std::stringbuf out;
    MarkupWriter   writer(&out, 0, 4, 40);
    writer.writeDeclaration("UTF-8");
    EXPECT_EQ(0, writer.column());
    writer.startTag("root");
    EXPECT_EQ(5, writer.column());
    writer.writeAttribute("a", "12345");   // width 10: 5 + 2 + 10 < 40
    EXPECT_EQ(15, writer.column());
    writer.writeAttribute("bb", "1234567890123456789");   // 15+2+25 >= 40
    // The attribute moves to a new line indented by 4. Its 25 columns include a leading space that
    // is dropped there, hence 24.
    EXPECT_EQ(4 + 24, writer.column());
    writer.startTag("empty");
    writer.endTag("empty");
    writer.startTag("text");
    writer.writeText("v", 1);
    EXPECT_EQ(41, writer.column());   // past the wrap column
    writer.endTag("text");
    writer.startTag("outer");
    writer.startTag("inner");
    writer.writeText("w", 1);
    writer.endTag("inner");
    writer.endTag("outer");
    // The four elements inside root are closed by now, so root alone is counted.
    EXPECT_EQ(1, writer.numOpenElements());
    writer.endTag("root");
    EXPECT_EQ(MarkupWriter::e_DOCUMENT_DONE, writer.tagState());
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
              "<root a=\"12345\"\n"
              "    bb=\"1234567890123456789\">\n"
              "    <empty/>\n"
              "    <text>v</text>\n"
              "    <outer>\n"
              "        <inner>w</inner>\n"
              "    </outer>\n"
              "</root>\n",
              out.str());
}

TEST(MarkupWriter, IndentationUsesTheMagnitudeOfSpaces)
{
    std::stringbuf out;
    MarkupWriter   writer(&out, 1, -2, 80);
    writer.startTag("a");
    // The column is level x spaces (signed), so "<a" ends at column 0
    // and no line break follows.
    EXPECT_EQ(-2 + 2, writer.column());
    // The level is 2 inside the open tag, so 2 x 2 = 4 spaces are written.
    writer.newlineAndIndent();
    writer.endTag("a");
    EXPECT_EQ("  <a    />\n", out.str());
}

TEST(MarkupWriter, InvalidTextFailsTheStream)
{
    std::stringbuf out;
    MarkupWriter   writer(&out, 0, 0, -1);
    writer.startTag("a");
    // 0xC3 starts a two-byte UTF-8 sequence, and the string ends before its second byte.
    EXPECT_FALSE(writer.addAttribute("x", "\xC3"));
    EXPECT_FALSE(writer.isGood());
}

}  // namespace
