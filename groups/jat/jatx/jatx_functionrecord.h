#ifndef INCLUDED_JATX_FUNCTIONRECORD
#define INCLUDED_JATX_FUNCTIONRECORD

// The callables that binding puts into an evaluator's slots, and the
// record of a built-in function table.
//
// A variable getter takes an allocator and returns the variable's current
// value, any storage it needs taken from that allocator.
//
// A function handler is called by the evaluator with a pointer to its
// first argument, the argument count and the evaluation allocator.  The
// contract every built-in and every resolver-provided function follows:
// 1. the arguments are the top `count` entries of the evaluation stack,
//    consecutive datums, the first argument at the bottom;
// 2. the result goes into `args[0]` (with a count of 0, `args[0]` is the
//    free stack entry where the result goes);
// 3. the handler may overwrite any argument (coercions work in place); the
//    evaluator drops them afterwards without destroying them;
// 4. storage a result needs comes from the allocator given and lives until
//    that allocator is released: a result kept longer is materialized by
//    the caller (`jatx::ValueUtil::materialize`);
// 5. failures are error values, an incoming error argument passed on where
//    a value is needed; only allocation failure throws;
// 6. the evaluation-only kinds may be returned: static texts for constant
//    strings, sequences and aggregates built in the allocator.
//
// Both are held as `std::function`s (the standard one: calling an empty
// one throws `std::bad_function_call`).
//
//   void plus(kemd::Datum *args, int count, kyrma::Allocator *allocator);
//   const jatx::FunctionRecord k_TABLE[] = {{"PLUS", 2, &plus}};

#include <kemd_datum.h>

#include <cstdint>
#include <functional>

namespace kyrma {
class Allocator;
}

namespace jatx {

struct RowCells;

typedef std::function<kemd::Datum(kyrma::Allocator *allocator)> VariableGetter;

// A variable getter made of a plain function, a context and an index: the
// getter of variables that read an element of something their owner keeps
// (a column of the current record, the value of an expression).  Held in a
// `VariableGetter` it is called like any other getter; an evaluator finds
// it there when it binds and then calls the function itself, without the
// indirection of the `std::function`.  A reader of a record's column may
// name where the record's cells lie (`cells`): whenever
// `cells->readable(index)`, the function's value is `cells->read(index)`,
// and an evaluator may take it from there instead.  A reader of a
// sequence variable may name the plain function that reads one element
// (`element`): for every integer position, `element(context, index,
// position, allocator)` is the value the subscript operator gives for the
// variable's value and that position, out of range included.  Beside it
// such a reader may name where its elements that are plain numbers are
// found (`number`): `number(context, index, position, &value)` does
// nothing at all and answers true, with `value` the plain number (an
// untagged double) that `element` gives there, or false when `element`
// gives anything else; an evaluator that takes such a number in place of
// the element counts the read `element` would have counted by adding one
// to `*numberReads` (when not null).
struct VariableReader {
    typedef kemd::Datum (*Function)(const void       *context,
                                    int               index,
                                    kyrma::Allocator *allocator);
    typedef kemd::Datum (*ElementFunction)(const void       *context,
                                           int               index,
                                           int               position,
                                           kyrma::Allocator *allocator);
    typedef bool (*NumberFunction)(const void *context,
                                   int         index,
                                   int         position,
                                   double     *value);

    Function        function;
    const void     *context;
    int             index;
    const RowCells *cells       = nullptr;
    ElementFunction element     = nullptr;
    NumberFunction  number      = nullptr;
    std::int64_t   *numberReads = nullptr;

    kemd::Datum operator()(kyrma::Allocator *allocator) const;
};

typedef void (*HandlerFunction)(kemd::Datum      *args,
                                int               count,
                                kyrma::Allocator *allocator);

typedef std::function<void(kemd::Datum      *args,
                           int               count,
                           kyrma::Allocator *allocator)>
    FunctionHandler;

// One entry of a built-in table: the name (NUL-terminated, matched without
// regard to ASCII case), the number of arguments (-1: any number) and the
// handler.
struct FunctionRecord {
    const char     *name;
    int             arity;
    HandlerFunction handler;
};

inline kemd::Datum VariableReader::operator()(kyrma::Allocator *allocator) const
{
    return function(context, index, allocator);
}

// A function handler of no argument whose value is the integer that a
// plain function gives for a context (the place being computed, say).
// Held in a `FunctionHandler` it is called like any other handler.  A
// variable whose reader names an element function, subscripted by such a
// function with the built-in subscript operator ("price[row()]"), may be
// read by an evaluator as that element at that position without calling
// the getter, the handler or the operator: none of the three does anything
// but answer its value.
struct PositionFunction {
    typedef int (*Function)(const void *context);

    Function    function;
    const void *context;

    void operator()(kemd::Datum *args, int count, kyrma::Allocator *allocator) const;
};

inline void
PositionFunction::operator()(kemd::Datum *args, int, kyrma::Allocator *) const
{
    args[0] = kemd::Datum::createInteger(function(context));
}

}  // namespace jatx

#endif
