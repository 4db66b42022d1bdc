#ifndef INCLUDED_NYQT_VALUE
#define INCLUDED_NYQT_VALUE

// One recorded value of an argument or of an element: a scalar, a text, a
// date or time with offset, an error, the markers of values whose content
// is not recorded ("<BINARY>", "<UDT:n>"), a decimal64 as the 16 lowercase
// hexadecimal digits of its densely packed encoding, an object of
// arguments (members by name cookie) or an array of values.
//
// The selections, their ids and their table are those of
// nyqt_valuechoice.h.
// Thread safety: a value; one thread at a time per object.
//
//   nyqt::Value value(allocator);
//   value.makeArray().emplace_back().makeInteger(3);

#include <nyqt_argument.h>
#include <nyqt_valuechoice.h>

#include <iosfwd>

namespace nyqt {

class Value : public ValueChoice<Value, Argument> {
  public:
    static const char k_CLASS_NAME[];

    // No selection, or a copy of `original`, in the allocator given (the
    // default one when none is).
    using ValueChoice::ValueChoice;

    // The bracketed form: the selection under its name, or "SELECTION
    // UNDEFINED" and a newline.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;
};

}  // namespace nyqt

#endif
