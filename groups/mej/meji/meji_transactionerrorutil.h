#ifndef INCLUDED_MEJI_TRANSACTIONERRORUTIL
#define INCLUDED_MEJI_TRANSACTIONERRORUTIL

// The texts of the two requests that the data layer refuses while a table
// is inside a transaction (its events are held back, so every table built
// on it is out of date): calling a method of an object that depends on
// such a table, and making such a table (or one waiting for such a table)
// the base of a view.  The tables in a transaction are found by walking
// the context graph from a node to the nodes it depends on:
// `collectAncestorsInTransaction` visits each depended-on table, lists it
// when it is in a transaction (once, in the order found) and goes on to its
// own ancestors only when it holds an event back.
//
// Texts, for an object 'top' (TV) and tables 'p1' (T1), 'p2' (T2):
//   Unable to call methods on 'top' (TV) while the ancestor table 'p1' (T1) is in a transaction!
//   Unable to call methods on 'top' (TV) while the ancestor tables 'p1' (T1), 'p2' (T2) are in a transaction!
//   Unable to call methods on 'top' (TV) while ancestor tables are in a transaction!
//   Unable to set 'b' (TB) as a base to 'top' (TV) as it is in a transaction!
//   Unable to set 'b' (TB) as a base to 'top' (TV) as it and its ancestor 'p1' (T1) are in a transaction!
//   Unable to set 'b' (TB) as a base to 'top' (TV) as its ancestors 'p1' (T1), 'p2' (T2) are in a transaction!
//
// `meji::ArrayArgumentUtil` checks that a script argument is an array.
//
// Thread safety: the script thread (the graph is read).
//
//   std::pmr::string text(allocator);
//   meji::TransactionErrorUtil::formatTableMessage(&text, name, type, base,
//                                                  context, allocator);
//   if (!text.empty()) { context->reportError(text); }

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace mejgc {
class Context;
class ContextNode;
class Object;
class Table;
}
namespace zukp {
class ScriptObject;
}
namespace zukt {
class CallContext;
}

namespace meji {

struct TransactionErrorUtil {
    // Appends to `*result` the tables in a transaction above `node` (see
    // the class comment); a table already listed is not listed again.
    static void collectAncestorsInTransaction(
                               std::pmr::vector<const mejgc::Table *> *result,
                               const mejgc::ContextNode               *node,
                               const mejgc::Context                   *context);

    // Appends the object message for `object`, named `name`, of the type
    // `typeName`.  The walk's list lives on the stack (`allocator` beyond).
    static void formatObjectMessage(std::pmr::string       *result,
                                    const mejgc::Object    &object,
                                    std::string_view        name,
                                    std::string_view        typeName,
                                    const mejgc::Context   *context,
                                    kyrma::Allocator       *allocator);

    // Appends the base message for making `base` the base of the view
    // `viewName` of `viewTypeName`, when `base` is in a transaction or
    // holds an event back; appends nothing otherwise.
    static void formatTableMessage(std::pmr::string       *result,
                                   std::string_view        viewName,
                                   std::string_view        viewTypeName,
                                   const mejgc::Table     &base,
                                   const mejgc::Context   *context,
                                   kyrma::Allocator       *allocator);
};

struct ArrayArgumentUtil {
    // The script array of `value`; otherwise null with UNSPECIFIED_ERROR
    // "expected an array!" stored in `context`.
    static zukp::ScriptObject *expectArray(zukt::CallContext *context,
                                           const kemd::Datum &value);

    // The same, the error stored as `*result`.
    static zukp::ScriptObject *expectArrayResult(kemd::ManagedDatum *result,
                                                 const kemd::Datum  &value);
};

}  // namespace meji

#endif
