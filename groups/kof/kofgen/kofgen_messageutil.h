#ifndef INCLUDED_KOFGEN_MESSAGEUTIL
#define INCLUDED_KOFGEN_MESSAGEUTIL

// What the generated message types of every protocol share beside their
// bases (kofgen_record.h, kofgen_choice.h, kofgen_enumeration.h): the
// allocator a `kyrma::Allocator *` names, the rows of their attribute,
// selection and enumerator tables and the lookups of a row by id and by
// name, the allocator-keeping copy and move of optional members, the frame
// of the bracketed print form and the print forms the attribute printer has
// no rule for (a byte array as upper-case hexadecimal pairs, a choice
// without selection, an enumerator outside its table).
//
// Thread safety: pure functions; a stream or printer is the caller's.
//
//   const kofber::MemberInfo *info =
//       kofgen::MessageUtil::lookup(k_ATTRIBUTE_INFO, 3, "contentName", 11);

#include <kofber_codectype.h>
#include <kofber_memberinfo.h>

#include <iosfwd>
#include <memory_resource>
#include <optional>
#include <utility>
#include <vector>

namespace kemb {
class Printer;
}
namespace kyrma {
class Allocator;
}

namespace kofgen {

struct MessageUtil {
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    // The formatting modes of the attribute tables: nested types,
    // enumerations, doubles and arrays of nested types; integers and arrays
    // of integers; strings and booleans.
    static constexpr int k_MODE_DEFAULT = kofber::FormattingMode::e_DEFAULT;
    static constexpr int k_MODE_DEC     = kofber::FormattingMode::e_DEC;
    static constexpr int k_MODE_TEXT    = kofber::FormattingMode::e_TEXT;

    // The table row {id, name, length of name, empty annotation, mode}.
    static constexpr kofber::MemberInfo row(int id, const char *name, int mode)
    {
        int length = 0;
        while (name[length]) {
            ++length;
        }
        return kofber::MemberInfo{id, name, length, "", mode};
    }

    // The allocator `basicAllocator` names, the process default for null.
    static allocator_type allocator(kyrma::Allocator *basicAllocator);

    // The row of `table` (`count` rows) with `id`, or with the name `name`
    // of `nameLength` bytes; null when there is none.
    static const kofber::MemberInfo *lookup(const kofber::MemberInfo *table,
                                            int                       count,
                                            int                       id);
    static const kofber::MemberInfo *lookup(const kofber::MemberInfo *table,
                                            int                       count,
                                            const char               *name,
                                            int nameLength);

    // The name of the enumerator `value` of `table`, null when none.
    static const char *enumeratorName(const kofber::MemberInfo *table,
                                      int count, int value);

    // Writes `name`, or "(* UNKNOWN *)" for null.
    static std::ostream &printEnumerator(std::ostream &stream,
                                         const char   *name);

    // A copy of `original` whose value uses `allocator`.
    template <class TYPE>
    static std::optional<TYPE> copyOptional(const std::optional<TYPE> &original,
                                            const allocator_type &allocator)
    {
        if (!original) {
            return std::nullopt;
        }
        return std::optional<TYPE>(std::in_place, *original, allocator);
    }

    // The value of `original` moved into one that uses `allocator`.
    template <class TYPE>
    static std::optional<TYPE> moveOptional(std::optional<TYPE> &&original,
                                            const allocator_type &allocator)
    {
        if (!original) {
            return std::nullopt;
        }
        return std::optional<TYPE>(std::in_place, std::move(*original),
                                   allocator);
    }

    // Makes `*target` what `source` is, keeping `allocator` for a value
    // made anew.
    template <class TYPE>
    static void assignOptional(std::optional<TYPE>       *target,
                               const std::optional<TYPE> &source,
                               const allocator_type      &allocator)
    {
        if (!source) {
            target->reset();
        }
        else if (*target) {
            **target = *source;
        }
        else {
            target->emplace(*source, allocator);
        }
    }
    template <class TYPE>
    static void assignOptional(std::optional<TYPE>  *target,
                               std::optional<TYPE> &&source,
                               const allocator_type &allocator)
    {
        if (!source) {
            target->reset();
        }
        else if (*target) {
            **target = std::move(*source);
        }
        else {
            target->emplace(std::move(*source), allocator);
        }
    }

    // The bracketed form of a message: `body(printer)` between the start
    // and the end of a PRINTER (kemb::Printer, a template argument so that
    // this header need not include it) at `level`.
    template <class PRINTER, class BODY>
    static std::ostream &printBracketed(std::ostream &stream,
                                        int           level,
                                        int           spacesPerLevel,
                                        BODY        &&body)
    {
        PRINTER printer(&stream, level, spacesPerLevel);
        printer.start();
        body(printer);
        printer.end();
        return stream;
    }

    // Prints the attribute `name` with the value "[ " + two upper-case
    // hexadecimal digits per byte + " ]".
    static void printBytes(const kemb::Printer          &printer,
                           const char                   *name,
                           const std::pmr::vector<char> &bytes);

    // Prints the text of a choice without selection: "SELECTION
    // UNDEFINED" and a newline, at the attribute indentation.
    static void printUndefined(const kemb::Printer &printer);
};

}  // namespace kofgen

#endif
