#ifndef INCLUDED_JATX_VALUE
#define INCLUDED_JATX_VALUE

// The value kinds and error values of the expression language.  Values are
// `kemd::Datum`s; during an evaluation a USERDEFINED datum may also carry
// one of the evaluation-only kinds below in its 16-bit type word, pointing
// at storage that lives no longer than the evaluation (a string object
// owned by the caller, a static text, a sequence or aggregate in the
// evaluation allocator, a variable slot of the evaluator).  Such values are
// made self-contained with `jatx::ValueUtil::materialize` before they are
// kept.
//
// Errors are ERROR datums made from a code alone; codes 1 to 7 have names,
// every other code prints as "#Error(" code ")".
//
// Thread safety: constants and pure functions; any thread.
//
//   kemd::Datum e = kemd::Datum::createError(jatx::Value::e_DIV0, {}, 0);
//   jatx::Value::printError(stream, e.theError().code());   // "#DIV/0!"

#include <iosfwd>

namespace jatx {

struct Value {
    // Effective types beyond the datum types (0-15).
    enum Kind {
        e_STRING_OBJECT      = 101,  // a `std::pmr::string` owned elsewhere
        e_STATIC_TEXT        = 102,  // a NUL-terminated text of static life
        e_SEQUENCE           = 103,  // a `jatx::Sequence`
        e_AGGREGATE          = 104,  // a `jatx::Aggregate`
        e_VARIABLE_REFERENCE = 105   // a variable slot of the evaluator
    };

    // The conversion target "text" of `jatx::ValueUtil::convert`; not a
    // value kind.
    static constexpr int k_TEXT_TARGET = 116;

    enum ErrorCode {
        e_VALUE  = 1,  // wrong kind of argument, failed coercion
        e_DIV0   = 2,  // division by zero
        e_NUM    = 3,  // numeric domain or range failure
        e_NA     = 4,  // missing key or element
        e_SYNTAX = 5,  // failed to parse or compile; unknown literal
        e_NAME   = 6,  // unresolved names or functions
        e_BADNUM = 7   // malformed number literal
    };

    // "#VALUE!", "#DIV/0!", "#NUM!", "#N/A!", "#SYNTAX!", "#NAME!",
    // "#BADNUM!" for the codes 1 to 7; null for any other code.
    static const char *errorName(int code);

    // Writes the name of `code`, or "#Error(" code ")" when it has none.
    static std::ostream &printError(std::ostream &stream, int code);
};

}  // namespace jatx

#endif
