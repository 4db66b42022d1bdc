/*
 * Builds the pieces of JSON layout on an output buffer, either the caller's or an unbuffered one
 * made over a stream. Opening a brace or bracket raises the level and closing lowers it, so calls
 * must be paired for the indentation to come out right. Commas are left to the caller.
 */
#include <kofjsn_outputformatter.h>

#include <kofjsn_encoderoptions.h>
#include <kofjsn_printutil.h>

#include <kemb_base64encoder.h>

#include <ostream>
#include <string>

namespace kofjsn {

// `d_unbuffered` is declared before `d_out_p`, so it is already constructed when its address is
// taken.
OutputFormatter::OutputFormatter(std::ostream         &stream,
                                 const EncoderOptions *options)
: d_unbuffered(std::in_place, stream.rdbuf(), nullptr, 0)
, d_out_p(&*d_unbuffered)
, d_pretty(options && options->encodingStyle() == EncodingStyle::e_PRETTY)
, d_level(options ? options->initialIndentLevel() : 0)
, d_spacesPerLevel(options ? options->spacesPerLevel() : 0)
{
}

OutputFormatter::OutputFormatter(OutputBuffer         &out,
                                 const EncoderOptions *options)
: d_out_p(&out)
, d_pretty(options && options->encodingStyle() == EncodingStyle::e_PRETTY)
, d_level(options ? options->initialIndentLevel() : 0)
, d_spacesPerLevel(options ? options->spacesPerLevel() : 0)
{
}

void OutputFormatter::writeIndentation()
{
    const int spaces = d_spacesPerLevel < 0 ? -d_spacesPerLevel
                                            : d_spacesPerLevel;
    // Level 2 with -4 spaces per level gives 8 spaces; a level of zero or below gives none.
    const long count = long(d_level) * spaces;
    for (long i = 0; i < count; ++i) {
        d_out_p->put(' ');
    }
}

void OutputFormatter::openObjectPretty()
{
    // The flag is read but not cleared, so it holds until the caller sets it again.
    if (d_indentBeforeOpen) {
        writeIndentation();
    }
    d_out_p->put('{');
    d_out_p->put('\n');
    ++d_level;
}

void OutputFormatter::openArray()
{
    d_out_p->put('[');
    if (d_pretty) {
        d_out_p->put('\n');
    }
    ++d_level;
}

void OutputFormatter::closeArray()
{
    // Lowered before indenting, so the bracket stands at the level that was current when the array
    // was opened.
    --d_level;
    if (d_pretty) {
        d_out_p->put('\n');
        writeIndentation();
    }
    d_out_p->put(']');
}

int OutputFormatter::writeBase64Value(const char *data, std::size_t numBytes)
{
    const kemb::Base64Encoder encoder;
    std::string text(encoder.encodedLength(numBytes), '\0');
    encoder.encode(text.data(), data, numBytes);
    if (d_pretty && d_indentBeforeOpen) {
        writeIndentation();
    }
    return PrintUtil::printString(*d_out_p, text);
}

}  // namespace kofjsn
