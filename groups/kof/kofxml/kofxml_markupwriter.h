#ifndef INCLUDED_KOFXML_MARKUPWRITER
#define INCLUDED_KOFXML_MARKUPWRITER

// The markup writer every XML encoding goes through: the XML declaration,
// start tags, attributes, content and end tags over a caller's stream
// buffer, in compact layout (a negative wrap column: no line breaks at
// all) or pretty layout (indentation of level x |spaces per level|,
// attributes wrapped before the wrap column, each element on its own
// line, content and its end tag on the start tag's line).  It tracks the
// column, the indentation level, the open elements and a tag state.
//
// Requires: the stream buffer outlives the writer; one thread at a time.
//
//   kofxml::MarkupWriter writer(&buffer, 0, 4, 80);
//   writer.writeDeclaration("UTF-8");
//   writer.startTag("root");  writer.addAttribute("id", "1");
//   writer.writeText("a < b", 5);  writer.endTag("root");

#include <kofxml_encoderoptions.h>
#include <kofxml_typesprintutil.h>

#include <kemma_localsequentialallocator.h>
#include <kemsb_memoutstream.h>

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string_view>

namespace kofxml {

class MarkupWriter {
  public:
    enum TagState {
        e_NOTHING_WRITTEN = 0,
        e_AFTER_DECLARATION = 1,
        e_IN_START_TAG = 2,     // still accepts attributes
        e_AFTER_CONTENT = 3,    // after content or an end tag
        e_DOCUMENT_DONE = 4     // after the outermost end tag
    };

    // A writer at `indentLevel` (forced to 0 when `wrapColumn` is
    // negative).
    MarkupWriter(std::streambuf *streamBuffer,
                 int             indentLevel,
                 int             spacesPerLevel,
                 int             wrapColumn);
    MarkupWriter(const MarkupWriter &) = delete;
    MarkupWriter &operator=(const MarkupWriter &) = delete;

    // `<?xml version="1.0" encoding="` encoding `" ?>`, then a newline
    // unless the wrap column is negative.
    void writeDeclaration(std::string_view encoding);

    // Closes a pending start tag, breaks the line and indents (wrap column
    // not negative), writes '<' and the name; one level deeper.
    void startTag(std::string_view name);

    // Writes name="formattedValue" (the value already escaped) on the
    // current line when it fits before the wrap column, else on a new,
    // indented line (wrap column of at least 1); with a wrap column below
    // 1, a space and the attribute directly.
    void writeAttribute(std::string_view name, std::string_view formattedValue);

    // Escapes `value` (with default encoder options) and writes it as an
    // attribute; false (stream failed) on text that is not valid UTF-8.
    bool addAttribute(std::string_view name, std::string_view value);

    // Prints `value` by `formattingMode` under the writer's own default
    // options (attribute text never follows the encoder's precision or
    // digit limits) and writes it as an attribute.  A failed print puts the
    // stream into the failed state; with a wrap column below 1 the text
    // printed before the failure is written first, otherwise nothing.
    template <class T>
    void addAttribute(std::string_view name, const T &value,
                      int formattingMode);

    // One level up: "/>" when the element has no content yet, else
    // "</name>" (indented first when it stands at the start of a line);
    // then a newline unless the wrap column is negative.  Flushes the
    // stream after the outermost element.
    void endTag(std::string_view name);

    // Starts content: closes a pending start tag with '>' and moves the
    // column past the wrap column, so that the end tag stays on this line.
    void beginContent();

    // `beginContent`, then the escaped text (fail state on text that is
    // not valid UTF-8, see `kofxml::TypesFormatUtil::printEscaped`).
    void writeText(const char *text, std::size_t length,
                   const EncoderOptions *options = nullptr);

    // A newline unless the column is 0, then the indentation (wrap column
    // not negative).
    void newlineAndIndent();

    // The stream the writer writes to (content writers print into it after
    // `beginContent`).
    std::ostream &stream() { return d_stream; }

    int  level() const { return d_level; }
    int  column() const { return d_column; }
    int  wrapColumn() const { return d_wrapColumn; }
    int  spacesPerLevel() const { return d_spacesPerLevel; }
    int  numOpenElements() const { return d_numOpenElements; }
    int  tagState() const { return d_tagState; }
    bool isGood() const { return bool(d_stream); }

  private:
    // ` name="` and the text printed before a failure.
    void closePartialAttribute(std::string_view name, std::string_view text);
    void indent();
    void closePendingStartTag();

    std::ostream   d_stream;
    int            d_level;
    int            d_spacesPerLevel;
    int            d_column          = 0;
    int            d_wrapColumn;
    int            d_numOpenElements = 0;
    int            d_tagState        = e_NOTHING_WRITTEN;
    EncoderOptions d_defaultOptions;
};

template <class T>
void MarkupWriter::addAttribute(std::string_view name,
                                const T         &value,
                                int              formattingMode)
{
    // Most attribute texts fit on the stack.
    kemma::LocalSequentialAllocator<256> arena;
    kemsb::MemOutStream                  text(&arena);
    TypesPrintUtil::print(text, value, formattingMode, &d_defaultOptions);
    if (text) {
        writeAttribute(name, text.str());
        return;
    }
    if (d_wrapColumn < 1) {
        closePartialAttribute(name, text.str());
    }
    d_stream.setstate(std::ios_base::failbit);
}

}  // namespace kofxml

#endif
