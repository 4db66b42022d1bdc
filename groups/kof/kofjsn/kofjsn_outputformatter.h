#ifndef INCLUDED_KOFJSN_OUTPUTFORMATTER
#define INCLUDED_KOFJSN_OUTPUTFORMATTER

// The JSON encoder's output pieces over an output stream (each piece
// written to its stream buffer as it is made) or an output buffer: object
// braces, member names and byte strings, in compact or pretty layout.  In pretty
// layout the level gives the indentation (level x |spaces per level|
// spaces); a flag asks for indentation before the next opening brace or
// byte string (the caller sets it for array elements).
//
// Requires: the stream outlives the formatter; one thread at a time.
//
//   kofjsn::OutputFormatter out(stream, &options);
//   out.openObject();
//   out.writeMemberName("a");  stream << 1;
//   out.closeObject();

#include <kofjsn_outputbuffer.h>
#include <kofjsn_printutil.h>

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace kofjsn {

class EncoderOptions;

class OutputFormatter {
  public:
    // Pretty when the options' style is PRETTY (null: compact), starting
    // at their initial indentation level with their spaces per level.
    OutputFormatter(std::ostream &stream, const EncoderOptions *options);
    OutputFormatter(OutputBuffer &out, const EncoderOptions *options);
    OutputFormatter(const OutputFormatter &) = delete;
    OutputFormatter &operator=(const OutputFormatter &) = delete;

    // Indentation (pretty, when asked for), '{', a newline when pretty;
    // one level deeper.  (The compact forms of the pieces an encoder
    // writes for every record and member are inline.)
    void openObject()
    {
        if (d_pretty) {
            openObjectPretty();
            return;
        }
        d_out_p->put('{');
        ++d_level;
    }

    // One level up; a newline and indentation when pretty; '}'.
    void closeObject()
    {
        --d_level;
        if (d_pretty) {
            d_out_p->put('\n');
            writeIndentation();
        }
        d_out_p->put('}');
    }

    // '[' (never indented), a newline when pretty; one level deeper.
    void openArray();

    // One level up; a newline and indentation when pretty; ']'.
    void closeArray();

    // Indentation when pretty, the name as a JSON string, then ':' or
    // " : " when pretty.  0, or the string printer's failure.
    int writeMemberName(std::string_view name)
    {
        if (d_pretty) {
            writeIndentation();
            return PrintUtil::printString(*d_out_p, name, std::string_view(" : ", 3));
        }
        return PrintUtil::printString(*d_out_p, name, std::string_view(":", 1));
    }

    // The bytes as a base64 JSON string (indentation first when pretty and
    // asked for).  0, or the string printer's failure.
    int writeBase64Value(const char *data, std::size_t numBytes);

    // Level x |spaces per level| spaces.
    void writeIndentation();

    void setIndentBeforeNextOpen(bool value) { d_indentBeforeOpen = value; }
    bool indentBeforeNextOpen() const { return d_indentBeforeOpen; }
    bool isPretty() const { return d_pretty; }
    int  level() const { return d_level; }
    int  spacesPerLevel() const { return d_spacesPerLevel; }

    // Where the pieces go.
    OutputBuffer &out() { return *d_out_p; }

  private:
    void openObjectPretty();

    std::optional<OutputBuffer> d_unbuffered;  // over a stream's buffer
    OutputBuffer *d_out_p;
    bool          d_pretty;
    int           d_level;
    int           d_spacesPerLevel;
    bool          d_indentBeforeOpen = false;
};

}  // namespace kofjsn

#endif
