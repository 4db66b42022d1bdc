/*
 * Writes the frame and indentation of a bracketed print: start opens it, end closes it, and each
 * attribute between them writes its own indentation first. Nothing records whether start was
 * called, so the caller keeps that order.
 */
#include <kemb_printer.h>

#include <kyrs_assert.h>

namespace kemb {

// Level -2 gives level 2 with the first indentation suppressed, and attributes at level 3. d_level
// must be declared before d_levelPlusOne, which is computed from it.
Printer::Printer(std::ostream *stream, int level, int spacesPerLevel)
: d_stream_p(stream)
, d_level(level < 0 ? -level : level)
, d_levelPlusOne(d_level + 1)
, d_suppressInitialIndent(level < 0)
, d_spacesPerLevel(spacesPerLevel)
{
    KYRS_ASSERT(stream);
}

void Printer::start(bool suppressBracket) const
{
    if (!d_suppressInitialIndent) {
        PrintUtil::indent(*d_stream_p, d_level, d_spacesPerLevel);
    }
    if (!suppressBracket) {
        *d_stream_p << '[';
        PrintUtil::endLine(*d_stream_p, d_spacesPerLevel);
    }
}

void Printer::end(bool suppressBracket) const
{
    if (!suppressBracket) {
        printEndIndentation();
        *d_stream_p << ']';
    }
    PrintUtil::endLine(*d_stream_p, d_spacesPerLevel);
}

void Printer::printPointerAttribute(const void *pointer) const
{
    printIndentation();
    *d_stream_p << "POINTER = ";
    PrintUtil::printHexAddress(*d_stream_p, pointer, d_spacesPerLevel);
}

void Printer::printIndentation() const
{
    if (d_spacesPerLevel < 0) {
        *d_stream_p << ' ';
    }
    else {
        PrintUtil::writeIndent(*d_stream_p, d_spacesPerLevel * d_levelPlusOne);
    }
}

void Printer::printEndIndentation() const
{
    if (d_spacesPerLevel < 0) {
        *d_stream_p << ' ';
    }
    else {
        PrintUtil::writeIndent(*d_stream_p, d_spacesPerLevel * d_level);
    }
}

}  // namespace kemb
