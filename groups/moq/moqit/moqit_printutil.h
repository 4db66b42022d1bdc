#ifndef INCLUDED_MOQIT_PRINTUTIL
#define INCLUDED_MOQIT_PRINTUTIL

// The pieces of the records' bracketed print form that `kemb::Printer`
// does not print by itself: an attribute whose value the caller writes
// (enumerations, descriptors, field sets and maps, which print on one line
// whatever the level), and the one-line sequence form "[ 1 2 ]".
//
// Thread safety: stateless.
//
//   moqit::PrintUtil::beginAttribute(printer, "Model") << descriptor;
//   moqit::PrintUtil::endAttribute(printer);

#include <iosfwd>
#include <string_view>
#include <span>

namespace kemb { class Printer; }

namespace moqit {

struct PrintUtil {
    // Writes the attribute's indentation, `name` and " = "; returns the
    // printer's stream for the value.
    static std::ostream &beginAttribute(const kemb::Printer &printer,
                                        std::string_view     name);

    // Ends the attribute's line (nothing in the one-line form).
    static void endAttribute(const kemb::Printer &printer);

    // "[", each value preceded by a space, " ]".
    static std::ostream &printSequence(std::ostream &stream, std::span<const int> values);
};

}  // namespace moqit

#endif
