#ifndef INCLUDED_MEJT_ARGUMENTREADER
#define INCLUDED_MEJT_ARGUMENTREADER

// The reader through which the argument converters of this package's
// value types read a script argument: its path starts at the argument's
// index, so a conversion error names where in the call it failed.
//
// Thread safety: the script thread.
//
//   const zuku::Reader reader =
//                     mejt::ArgumentReader::read(index, *argument, allocator);
//   const MyOptions    options = MyOptions::fromReader(reader);

#include <zuku_reader.h>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace mejt {

struct ArgumentReader {
    // A reader of `argument`, the call's argument `index`, with its path on
    // `allocator` (null: the default).  Throws `std::bad_alloc` when the
    // path cannot be allocated.
    static zuku::Reader read(int                index,
                             const kemd::Datum &argument,
                             kyrma::Allocator  *allocator);
};

}  // namespace mejt

#endif
