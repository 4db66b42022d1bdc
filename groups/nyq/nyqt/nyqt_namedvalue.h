#ifndef INCLUDED_NYQT_NAMEDVALUE
#define INCLUDED_NYQT_NAMEDVALUE

// The writer-side twin of `nyqt::Value`, as the argument writer builds it
// before the archive turns names into cookies: the same fifteen
// selections, with object members that carry their names
// (`nyqt::NamedArgument`) and arrays of named values.
//
// The selections, their ids and their table are those of
// nyqt_valuechoice.h.
// Thread safety: a value; one thread at a time per object.
//
//   nyqt::NamedValue value(allocator);
//   value.makeObject().emplace_back().name() = "Start";

#include <nyqt_namedargument.h>
#include <nyqt_valuechoice.h>

#include <iosfwd>

namespace nyqt {

class NamedValue : public ValueChoice<NamedValue, NamedArgument> {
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
