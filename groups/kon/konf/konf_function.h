#ifndef INCLUDED_KONF_FUNCTION
#define INCLUDED_KONF_FUNCTION

// The classic library's function-object wrapper: `konf_Function<SIG>` holds
// any callable of the signature SIG (a free function, a lambda, a bound
// member function) and calls it.  It is the standard library's function
// wrapper under the classic name, not a second implementation: copies copy
// the target, an empty wrapper tests false, and calling an empty one throws
// `std::bad_function_call`.  Targets too large for the wrapper's inline
// room live on the global heap, which is also where the process default
// allocator takes its memory.
//
// Thread safety: as the standard wrapper (distinct objects on distinct
// threads; const calls are as thread-safe as the target).
//
//   konf_Function<bool(const int *, std::ostream &)> positive =
//       [](const int *v, std::ostream &s) { return *v > 0 || !(s << "!"); };
//   assert(positive(&one, std::cout));

#include <functional>

template <class PROTOTYPE>
using konf_Function = std::function<PROTOTYPE>;

#endif
