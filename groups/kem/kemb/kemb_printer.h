#ifndef INCLUDED_KEMB_PRINTER
#define INCLUDED_KEMB_PRINTER

// The attribute printer behind the bracketed print form of value types:
// "[", one "name = value" per attribute, "]", indented by level and spaces
// per level, or all on one line when spaces per level is negative.  A
// negative level means the first line is not indented; its magnitude is the
// level.  Attribute values are printed at level -(level + 1) so that they
// start right after " = " (rules in kemb_printutil.h: strings quoted,
// booleans as words, null pointers and empty optionals as "NULL",
// containers bracketed, nested types by their own print).
//
// Requires: the stream outlives the printer, which lives on the stack of a
// print method.  Thread safety: none needed; one printer, one call.
//
//   kemb::Printer printer(&stream, level, spacesPerLevel);
//   printer.start();  printer.printAttribute("port", d_port);
//   printer.end();    // "[ port = 8080 ]" on one line

#include <kemb_printutil.h>

#include <ostream>
#include <string_view>

namespace kemb {

class Printer {
  public:
    // Prints to `*stream` at `level` (negative: do not indent the first
    // line) with `spacesPerLevel` (negative: one line).
    Printer(std::ostream *stream, int level, int spacesPerLevel);
    Printer(const Printer &) = delete;
    Printer &operator=(const Printer &) = delete;

    // Unless the first line is not to be indented, writes level *
    // |spacesPerLevel| spaces; unless `suppressBracket`, writes '[' and, in
    // multi-line mode, '\n'.
    void start(bool suppressBracket = false) const;

    // Unless `suppressBracket`, writes the closing indentation (level *
    // spacesPerLevel spaces, one space in one-line mode) and ']'; then '\n'
    // in multi-line mode.
    void end(bool suppressBracket = false) const;

    // Writes the attribute indentation, `name`, " = " and `value` (see
    // above).
    template <class TYPE>
    void printAttribute(std::string_view name, const TYPE &value) const
    {
        printIndentation();
        d_stream_p->write(name.data(), std::streamsize(name.size()));
        *d_stream_p << " = ";
        PrintUtil::printValue(*d_stream_p, value, -d_levelPlusOne,
                              d_spacesPerLevel);
    }

    // Writes the attribute indentation and `value`, for list-like types.
    template <class TYPE>
    void printValue(const TYPE &value) const
    {
        printIndentation();
        PrintUtil::printValue(*d_stream_p, value, -d_levelPlusOne,
                              d_spacesPerLevel);
    }

    // Writes the attribute indentation, "POINTER = " and `pointer` as
    // `PrintUtil::printHexAddress` does.
    void printPointerAttribute(const void *pointer) const;

    // The indentation of an attribute: (level + 1) * spacesPerLevel
    // spaces, one space in one-line mode.
    void printIndentation() const;

    // The indentation of the closing bracket: level * spacesPerLevel
    // spaces, one space in one-line mode.
    void printEndIndentation() const;

    // The level (its magnitude), the spacing and whether the first line is
    // left unindented.
    int absLevel() const { return d_levelPlusOne - 1; }
    int spacesPerLevel() const { return d_spacesPerLevel; }
    bool suppressInitialIndentFlag() const { return d_suppressInitialIndent; }

    std::ostream &stream() const { return *d_stream_p; }

  private:
    std::ostream *d_stream_p;
    int           d_level;
    int           d_levelPlusOne;
    bool          d_suppressInitialIndent;
    int           d_spacesPerLevel;
};

}  // namespace kemb

#endif
