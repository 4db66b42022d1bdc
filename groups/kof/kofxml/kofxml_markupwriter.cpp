/*
 * Writes XML markup while tracking how far the current line has run and whether a start tag is
 * still open. startTag leaves its tag without '>', so attributes can follow; the next startTag or
 * beginContent closes it, and endTag turns it into "/>" if nothing came between. The column
 * decides on line breaks: 0 means a fresh line. Calls must nest properly, since no element names
 * are kept to check them.
 */
#include <kofxml_markupwriter.h>

#include <kofxml_typesformatutil.h>

#include <sstream>
#include <string>

namespace kofxml {

// The level is chosen from the parameter because d_wrapColumn is declared after d_level and is not
// yet set at that point.
MarkupWriter::MarkupWriter(std::streambuf *streamBuffer,
                           int             indentLevel,
                           int             spacesPerLevel,
                           int             wrapColumn)
: d_stream(streamBuffer)
, d_level(wrapColumn < 0 ? 0 : indentLevel)
, d_spacesPerLevel(spacesPerLevel)
, d_wrapColumn(wrapColumn)
{}

void MarkupWriter::indent()
{
    const int  spaces = d_spacesPerLevel < 0 ? -d_spacesPerLevel
                                             : d_spacesPerLevel;
    // The product is formed in long, and a count of zero or less writes nothing.
    const long count  = long(d_level) * spaces;
    for (long i = 0; i < count; ++i) {
        d_stream.put(' ');
    }
    d_column = d_level * d_spacesPerLevel;
}

// Leaves d_tagState alone; both callers set the next state themselves, which prevents a second
// '>'.
void MarkupWriter::closePendingStartTag()
{
    if (d_tagState == e_IN_START_TAG) {
        d_stream.put('>');
        ++d_column;
    }
}

void MarkupWriter::writeDeclaration(std::string_view encoding)
{
    d_stream << "<?xml version=\"1.0\" encoding=\"" << encoding << "\" ?>";
    if (d_wrapColumn >= 0) {
        d_stream.put('\n');
        d_column = 0;
    }
    else {
        // 34 is the fixed text: 30 characters up to the opening quote and 4 for the closing quote,
        // space and "?>". "UTF-8" adds 39.
        d_column += int(encoding.size()) + 34;
    }
    d_tagState = e_AFTER_DECLARATION;
}

void MarkupWriter::startTag(std::string_view name)
{
    closePendingStartTag();
    if (d_wrapColumn >= 0) {
        // After an end tag or declaration the column is already 0, so no blank line appears
        // between elements.
        if (d_column != 0) {
            d_stream.put('\n');
            d_column = 0;
        }
        indent();
    }
    d_stream.put('<');
    d_stream << name;
    d_column += int(name.size()) + 1;
    if (d_wrapColumn >= 0) {
        ++d_numOpenElements;
    }
    // Raised after the tag is indented, so wrapped attributes and child elements stand one level
    // deeper than this tag.
    ++d_level;
    d_tagState = e_IN_START_TAG;
}

void MarkupWriter::writeAttribute(std::string_view name,
                                  std::string_view formattedValue)
{
    // The 4 covers the leading space, '=' and two quotes. With wrap column 80, id="1" after
    // "<root" has width 7, and 5 + 2 + 7 = 14 is below 80, so it stays on the line.
    int width = int(name.size() + formattedValue.size()) + 4;
    if (d_wrapColumn < 1 || d_column + 2 + width < d_wrapColumn) {
        d_stream.put(' ');
    }
    else {
        if (d_column != 0) {
            d_stream.put('\n');
            d_column = 0;
        }
        indent();
        --width;   // no space before it
    }
    d_stream << name << "=\"" << formattedValue << '"';
    d_column += width;
}

bool MarkupWriter::addAttribute(std::string_view name, std::string_view value)
{
    // Escaping into a buffer first keeps a failed value wholly out of the output.
    std::ostringstream escaped;
    if (TypesFormatUtil::printEscaped(escaped, value.data(), value.size(),
                                      &d_defaultOptions)) {
        d_stream.setstate(std::ios_base::failbit);
        return false;
    }
    writeAttribute(name, escaped.str());
    return true;
}

void MarkupWriter::endTag(std::string_view name)
{
    --d_level;
    if (d_tagState == e_IN_START_TAG) {
        d_stream << "/>";
        d_column += 2;
    }
    else {
        // Column 0 here means a child element has just ended its line; after text, beginContent
        // has made the column non-zero and the end tag follows directly.
        if (d_wrapColumn > 0 && d_column == 0) {
            indent();
        }
        d_stream << "</" << name << '>';
        d_column += int(name.size()) + 3;
    }
    bool outermost;
    // Pretty output may start at a level above 0, so the outermost element is found by counting
    // open elements. Compact output starts at level 0, where the level itself serves.
    if (d_wrapColumn >= 0) {
        d_stream.put('\n');
        d_column = 0;
        --d_numOpenElements;
        outermost = d_numOpenElements <= 0;
    }
    else {
        outermost = d_level <= 0;
    }
    if (outermost) {
        d_tagState = e_DOCUMENT_DONE;
        d_stream.flush();
    }
    else {
        d_tagState = e_AFTER_CONTENT;
    }
}

void MarkupWriter::beginContent()
{
    closePendingStartTag();
    d_tagState = e_AFTER_CONTENT;
    d_column   = d_wrapColumn + 1;
}

void MarkupWriter::writeText(const char           *text,
                             std::size_t           length,
                             const EncoderOptions *options)
{
    beginContent();
    TypesFormatUtil::printEscaped(d_stream, text, length, options);
}

void MarkupWriter::newlineAndIndent()
{
    // Leaves a pending start tag open, so beginContent must come first when content is to follow.
    if (d_wrapColumn < 0) {
        return;
    }
    if (d_column != 0) {
        d_stream.put('\n');
        d_column = 0;
    }
    indent();
}

}  // namespace kofxml

namespace kofxml {

void MarkupWriter::closePartialAttribute(std::string_view name,
                                         std::string_view text)
{
    // Compact output writes an attribute as it is printed, so a failure
    // leaves what came before it.
    d_stream << ' ' << name << "=\"" << text;
    // The 3 covers the space, '=' and opening quote; no closing quote is written.
    d_column += int(name.size() + text.size()) + 3;
}

}  // namespace kofxml
