#ifndef INCLUDED_RYHQIV_CONDITIONALINTRINSICS
#define INCLUDED_RYHQIV_CONDITIONALINTRINSICS

// The intrinsic compilers (ryhqiv_intrinsiccompiler.h) that rewrite a call
// into the control nodes of the compiled expression:
//   if(c, a, b)            if(c, a, b)
//   and(a, b, ...)         if(a, if(b, true, false), false)   and() true
//   or(a, b, ...)          if(a, true, if(b, true, false))    or() false
//   case(p, a, q, b, d)    if(p, a, if(q, b, d))              odd counts
//   switch(x, k, v, ..., d) let -1 = x in if(equal($-1, k), v, ... d)
//   iferror(x, y), ivl     catch(x, -1, y)
//   invl(x, y)             let -1 = catch(x, -1, y) in
//                          if(is_nil($-1), y, $-1)     (y compiled twice)
//   nvl(x, y)              let -2 = x in if(is_nil($-2), y, $-2)
//   isblank(x)             catch(equal(x, nil), -1, false)
//   iserr(x), iserror, isinvalid   catch(is_err(x), -1, true)
//   type(x), typename(x)   catch(type(x), -1, 16), catch(.., -1, "Error")
//   isnumber(x) ...        catch(equal(type(x), code), -1, false)
//   isnontext(x)           catch(notEqual(type(x), 2), -1, false)
//   -x, x%, x * y          multiply(x, -1), multiply(x, 0.01), multiply(x, y)
//   null()                 nil
// Slots -1 and -2 are the compiler's own: no name of a formula gets a
// negative slot, so they never hide one of the formula's slots.
//
// Count errors are error values {the row's name, message} in the output:
// "expected N arguments but got M", "expected an odd number of arguments
// but got M" (case), "expected an even number of arguments but got M"
// (switch), "no arguments allowed" (null).
//
// Thread safety: the runtime's thread.
//
//   ryhqiv::IntrinsicCompiler compiler =
//       ryhqiv::ConditionalIntrinsics::compilerFor(ryhqiv::IntrinsicTable::e_IF);

#include <ryhqiv_intrinsiccompiler.h>

namespace ryhqiv {

struct ConditionalIntrinsics {
    // The compiler of row `id`, or null when the row is not one of these.
    static IntrinsicCompiler compilerFor(unsigned id);
};

}  // namespace ryhqiv

#endif
