#ifndef INCLUDED_JATX_VALUELITERALUTIL
#define INCLUDED_JATX_VALUELITERALUTIL

// Turns a literal token of the lexer into the value it spells.  Numbers
// are read with the C library in the "C" locale (the program never changes
// it): a plain number such as 5 is a DOUBLE (or an INTEGER64 when its
// value has no exact double), 5i an INTEGER, 5L an INTEGER64, 5d a
// DECIMAL64, 0x1F an INTEGER (or an INTEGER64 past 32 bits); a real that
// overflows is an infinity.  Strings lose their quotes and have their C
// escapes replaced; raw strings are taken as they are.
//
// A malformed number gives error 7 ("#BADNUM!"), a token that is no
// literal error 5 ("#SYNTAX!"); nothing throws but the allocator.
//
// Thread safety: reentrant.
//
//   kemd::ManagedDatum value(allocator);
//   jatx::ValueLiteralUtil::toDatum(lexer.token(), &value);

#include <jatx_lexer.h>

namespace kemd {
class ManagedDatum;
}

namespace jatx {

struct ValueLiteralUtil {
    // Replaces `*out`'s value by the value of `token`, made with `out`'s
    // allocator: a name token (only nil, true and false reach here) by its
    // first letter, 'N' or 'n' nil, 'T' or 't' true, else false; the
    // number, string and raw-string kinds as described above.
    static void toDatum(const Token &token, kemd::ManagedDatum *out);
};

}  // namespace jatx

#endif
