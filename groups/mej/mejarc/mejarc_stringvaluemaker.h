#ifndef INCLUDED_MEJARC_STRINGVALUEMAKER
#define INCLUDED_MEJARC_STRINGVALUEMAKER

// A function object bound to an allocator that turns a string into a
// string datum owned through that allocator, which the archive reader
// hands to whatever builds values from recorded texts.
//
// Thread safety: as the allocator.
//
//   mejarc::StringValueMaker make(allocator);
//   kemd::Datum text = make("IBM");            // destroy with allocator
//   kemd::Datum::destroy(text, make.allocator());

#include <kemd_datum.h>

#include <string_view>

namespace kyrma {
class Allocator;
}

namespace mejarc {

class StringValueMaker {
  public:
    // Bound to `allocator` (null: the default allocator).
    explicit StringValueMaker(kyrma::Allocator *allocator = nullptr);

    // A string datum holding a copy of `text`, owned by the caller through
    // `allocator()`.
    kemd::Datum operator()(std::string_view text) const;

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator *d_allocator_p;
};

}  // namespace mejarc

#endif
