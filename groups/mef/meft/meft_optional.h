#ifndef INCLUDED_MEFT_OPTIONAL
#define INCLUDED_MEFT_OPTIONAL

// An optional value: empty, or one value of its type with a present flag
// (a point argument that a script may leave out, a message that a queue
// may not have).  It is the standard `std::optional` under the name the
// data layer's callers use, so that both spellings are one type and every
// standard operation works on it.
//
// Thread safety: as the value type.
//
//   meft::Optional<POINT> at;                 // empty
//   at = POINT{3, 4};
//   if (at) { use(at->x); }

#include <optional>

namespace meft {

template <class TYPE>
using Optional = std::optional<TYPE>;

}  // close namespace meft

#endif
