#ifndef INCLUDED_KOFGEN_PRINTFORM
#define INCLUDED_KOFGEN_PRINTFORM

// The one text form of the message-bus values and of the values printed
// the same way: the definitions of `Sequence<DERIVED>::print` and
// `Choice<DERIVED, ...>::print`, which each type's .cpp includes and
// instantiates once for its type (`template class Sequence<Type>;`), so
// that the printer stays out of the types' headers.
//
// The form (kemb::Printer): "[", each field in id order as indentation,
// print name, " = " and the value at the next level with its first line
// not indented, then the closing indentation and "]"; one line for a
// negative spaces per level (one space as indentation), else one line per
// simple value.  A print name is the field's element name with its first
// letter in lower case.  An empty sequence prints nothing at all; a choice
// without selection writes "SELECTION UNDEFINED" and a newline right after
// the opening, unindented; the field `k_SKIPPED_ATTRIBUTE_ID` prints as a
// quoted "**skipped**".
//
// Thread safety: the stream is the caller's.
//
//   // in mine.cpp:
//   template class kofgen::Sequence<Mine>;

#include <kofgen_choice.h>
#include <kofgen_sequence.h>

#include <kemb_printer.h>

#include <ostream>
#include <string_view>

namespace kofgen {

struct TypePrinter {
    // Room for the longest print name; longer names print as they stand.
    static constexpr int k_NAME_CAPACITY = 64;

    // The print name of `info`, made in `buffer` when it differs.
    static std::string_view printName(char (&buffer)[k_NAME_CAPACITY],
                                      const kofber::MemberInfo &info);

    // Writes the attribute `info` with `value` through `printer`.
    template <class TYPE>
    static void printAttribute(const kemb::Printer      &printer,
                               const kofber::MemberInfo &info,
                               const TYPE               &value)
    {
        char buffer[k_NAME_CAPACITY];
        printer.printAttribute(printName(buffer, info), value);
    }

    // "SELECTION UNDEFINED" and a newline.
    static void printUndefined(std::ostream &stream);
};

template <class DERIVED>
std::ostream &Sequence<DERIVED>::print(std::ostream &stream,
                                       int           level,
                                       int           spacesPerLevel) const
{
    if constexpr (DERIVED::k_NUM_ATTRIBUTES > 0) {
        kemb::Printer printer(&stream, level, spacesPerLevel);
        printer.start();
        RecordBase_Imp::visitAll(
            DERIVED::tie(this->self()), [&](const auto &member, int index) {
                const kofber::MemberInfo &info =
                    DERIVED::k_ATTRIBUTE_INFO[index];
                if (index == DERIVED::k_SKIPPED_ATTRIBUTE_ID) {
                    TypePrinter::printAttribute(printer, info, "**skipped**");
                }
                else {
                    TypePrinter::printAttribute(printer, info, member);
                }
                return 0;
            });
        printer.end();
    }
    else {
        (void)level;
        (void)spacesPerLevel;
    }
    return stream;
}

template <class DERIVED, class... SELECTIONS>
std::ostream &Choice<DERIVED, SELECTIONS...>::print(std::ostream &stream,
                                                    int           level,
                                                    int spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    const int rc = this->accessSelection(
        [&](const auto &value, const kofber::MemberInfo &info) {
            TypePrinter::printAttribute(printer, info, value);
            return 0;
        });
    if (rc != 0) {
        TypePrinter::printUndefined(stream);
    }
    printer.end();
    return stream;
}

}  // namespace kofgen

#endif
