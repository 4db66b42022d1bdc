/*
 * Builds the error texts for calls refused because a table or its ancestors are in a transaction,
 * and checks that script arguments are arrays. Both message functions gather the active ancestor
 * tables by a recursive walk up the context graph, then append to the caller's string, choosing
 * singular or plural by the number found. They only write text; whether the call is refused is
 * left to the caller. The array checks return the object, or null after setting an error.
 */
#include <meji_transactionerrorutil.h>

#include <mejgc_context.h>
#include <mejgc_contextnode.h>
#include <mejgc_table.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <algorithm>

namespace meji {
namespace {

typedef std::pmr::vector<const mejgc::Table *> TableList;

// Adds the active tables above `node`, depth first, so a table comes before its own ancestors; the
// object of `node` itself is not looked at. If a node depends on active A and on idle B, and B has
// active ancestor C, the result is A, C.
void collect(TableList                *result,
             const mejgc::ContextNode *node,
             const mejgc::Context     *context,
             int                       depth)
{
    // The graph has no cycles; the bound only guards against a broken one.
    if (!node || depth > 10000) {
        return;
    }
    kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> parents =
                                                        node->dependencies();
    while (parents && parents->hasNext()) {
        const mejgc::ContextNode *parent = parents->next();
        const mejgc::Table       *table =
            parent ? dynamic_cast<const mejgc::Table *>(parent->object())
                   : nullptr;
        // Parents that are null or not tables are skipped together with whatever lies above them.
        if (!table) {
            continue;
        }
        // A table reachable by several paths is listed once.
        if (table->isTransactionActive()
            && std::find(result->begin(), result->end(), table)
                   == result->end()) {
            result->push_back(table);
        }
        // Without an active transaction further up, this branch has nothing to add and the climb
        // ends here.
        if (!table->isAncestorTransactionActive()) {
            continue;
        }
        collect(result, context->findNode(table->nodeId()), context,
                depth + 1);
    }
}

// Each entry brings its own leading space or comma, giving for example " 'a' (T), 'b' (T)". An
// empty list appends nothing, so callers put no space before it.
void appendList(std::pmr::string *result, const TableList &tables)
{
    for (std::size_t i = 0; i < tables.size(); ++i) {
        result->append(i == 0 ? " '" : ", '");
        result->append(tables[i]->name());
        result->append("' (");
        result->append(tables[i]->typeName());
        result->append(")");
    }
}

void appendNamed(std::pmr::string *result,
                 std::string_view  name,
                 std::string_view  typeName)
{
    result->append("'");
    result->append(name);
    result->append("' (");
    result->append(typeName);
    result->append(")");
}

}  // close unnamed namespace

void TransactionErrorUtil::collectAncestorsInTransaction(
                               std::pmr::vector<const mejgc::Table *> *result,
                               const mejgc::ContextNode               *node,
                               const mejgc::Context                   *context)
{
    // Tables already in `result` count as found and are not added again. A null `node` adds
    // nothing.
    collect(result, node, context, 0);
}

void TransactionErrorUtil::formatObjectMessage(
                                       std::pmr::string     *result,
                                       const mejgc::Object  &object,
                                       std::string_view      name,
                                       std::string_view      typeName,
                                       const mejgc::Context *context,
                                       kyrma::Allocator     *allocator)
{
    kemma::LocalSequentialAllocator<512> arena(allocator);
    // Declared after `arena`, so the list is destroyed before the memory it uses.
    TableList                            ancestors(&arena);
    if (context) {
        collect(&ancestors, context->findNode(object.nodeId()), context, 0);
    }
    // The count picks the wording: one gives "while the ancestor table 'a' (T) is in a
    // transaction!", two give "the ancestor tables ... are". With none found, or a null context,
    // it reads "while ancestor tables are in a transaction!".
    const std::size_t n = ancestors.size();
    result->append("Unable to call methods on ");
    appendNamed(result, name, typeName);
    result->append(" while ");
    if (n > 0) {
        result->append("the ");
    }
    result->append(n == 1 ? "ancestor table" : "ancestor tables");
    appendList(result, ancestors);
    result->append(n == 1 ? " is" : " are");
    result->append(" in a transaction!");
}

void TransactionErrorUtil::formatTableMessage(
                                       std::pmr::string     *result,
                                       std::string_view      viewName,
                                       std::string_view      viewTypeName,
                                       const mejgc::Table   &base,
                                       const mejgc::Context *context,
                                       kyrma::Allocator     *allocator)
{
    const bool inTransaction = base.isTransactionActive();
    // Nothing is appended when neither the base nor an ancestor is in a transaction, so `result`
    // stays as it was.
    if (!inTransaction && !base.isAncestorTransactionActive()) {
        return;
    }
    kemma::LocalSequentialAllocator<512> arena(allocator);
    TableList                            ancestors(&arena);
    if (context) {
        collect(&ancestors, context->findNode(base.nodeId()), context, 0);
    }
    const std::size_t n = ancestors.size();
    result->append("Unable to set ");
    appendNamed(result, base.name(), base.typeName());
    result->append(" as a base to ");
    appendNamed(result, viewName, viewTypeName);
    // The walk leaves out the base itself, so its own transaction is worded here. Alone it gives
    // "as it is in a transaction!"; with one ancestor, "as it and its ancestor 'a' (T) are in a
    // transaction!", plural because the base counts too.
    if (inTransaction) {
        result->append(" as it ");
        if (n == 0) {
            result->append("is ");
        }
        else {
            result->append(n == 1 ? "and its ancestor" : "and its ancestors");
            appendList(result, ancestors);
            result->append(" are ");
        }
        result->append("in a transaction!");
        return;
    }
    // Only ancestors are active here, so the verb follows their number alone.
    result->append(n == 1 ? " as its ancestor" : " as its ancestors");
    appendList(result, ancestors);
    result->append(n == 1 ? " is" : " are");
    result->append(" in a transaction!");
}

// A null return means the error is already set on `context`. Script objects of another kind and
// null objects fail just like plain values.
zukp::ScriptObject *ArrayArgumentUtil::expectArray(zukt::CallContext *context,
                                                   const kemd::Datum &value)
{
    if (zuku::DatumUtil::isScriptObject(value)) {
        zukp::ScriptObject *object = zuku::DatumUtil::scriptObject(value);
        if (object && object->kind() == zukp::ScriptObject::e_ARRAY) {
            return object;
        }
    }
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                      "expected an array!");
    return nullptr;
}

// The same check for callers that report through a result datum: the error goes into `result`,
// which is left alone on success.
zukp::ScriptObject *ArrayArgumentUtil::expectArrayResult(
                                                  kemd::ManagedDatum *result,
                                                  const kemd::Datum  &value)
{
    if (zuku::DatumUtil::isScriptObject(value)) {
        zukp::ScriptObject *object = zuku::DatumUtil::scriptObject(value);
        if (object && object->kind() == zukp::ScriptObject::e_ARRAY) {
            return object;
        }
    }
    zuku::CallUtil::setUnspecifiedError(result, "expected an array!");
    return nullptr;
}

}  // namespace meji
