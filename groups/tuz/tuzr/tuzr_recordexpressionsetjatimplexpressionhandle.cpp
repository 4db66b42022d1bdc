/*
 * Wraps one compiled expression of a base expression set: values come from the base handle, and
 * name lists come from asking the set what the handle's evaluator refers to, one kind at a time.
 * Handle and set are borrowed and must outlive this object. The column indexes are kept in a list
 * that only updateColumns fills, so it has to run before that list is read.
 */
#include <tuzr_recordexpressionsetjatimplexpressionhandle.h>

#include <jatw_expressionhandle.h>
#include <jatw_expressionset.h>

#include <kemd_manageddatum.h>

#include <algorithm>

namespace tuzr {

RecordExpressionSetJatImplExpressionHandle::
    RecordExpressionSetJatImplExpressionHandle(std::string_view        text,
                                               jatw::ExpressionHandle *handle,
                                               jatw::ExpressionSet    *set,
                                               kyrma::Allocator *basicAllocator)
: d_text(text, basicAllocator)
, d_handle_p(handle)
, d_set_p(set)
{}

RecordExpressionSetJatImplExpressionHandle::
    ~RecordExpressionSetJatImplExpressionHandle() = default;

const kemd::Datum &RecordExpressionSetJatImplExpressionHandle::value()
{
    return d_handle_p->value().datum();
}

void RecordExpressionSetJatImplExpressionHandle::names(Names *out, int kind) const
{
    jatw::ExpressionSet::Names found;
    d_set_p->referencedNames(&found, d_handle_p->evaluator(), kind);
    // Replaces whatever the caller's list held, so finding no names leaves it empty.
    out->assign(found.begin(), found.end());
}

void RecordExpressionSetJatImplExpressionHandle::namedExpressions(Names *out) const
{
    names(out, jatw::ExpressionSet::e_EXPRESSION);
}

void RecordExpressionSetJatImplExpressionHandle::variables(Names *out) const
{
    names(out, jatw::ExpressionSet::e_NAMED_VALUE);
}

void RecordExpressionSetJatImplExpressionHandle::externalNames(Names *out) const
{
    names(out, jatw::ExpressionSet::e_UNKNOWN);
}

void RecordExpressionSetJatImplExpressionHandle::updateColumns()
{
    d_columns.clear();
    // The set's list read where it lies: every handle of every template
    // bound comes here, and a copy of it was an allocation more each time.
    jatw::ExpressionSet::Names columnNames;
    d_set_p->referencedNames(&columnNames, d_handle_p->evaluator(),
                             jatw::ExpressionSet::e_COLUMN);
    for (const char *name : columnNames) {
        int kind, index;
        // kind and index are unset until findName succeeds, so its result must be tested first.
        if (d_set_p->findName(name, &kind, &index)
            && kind == jatw::ExpressionSet::e_COLUMN) {
            d_columns.push_back(index);
        }
    }
    // unique drops only neighbouring repeats, hence the sort: 3, 1, 3 becomes 1, 3, 3 and then 1,
    // 3.
    std::sort(d_columns.begin(), d_columns.end());
    d_columns.erase(std::unique(d_columns.begin(), d_columns.end()),
                    d_columns.end());
}

}  // namespace tuzr
