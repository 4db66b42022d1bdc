/*
 * Names a row's template by evaluating one expression text. `setTable` must come before `select`:
 * it either stores the value of a plain literal at once, or creates the expression set when needed
 * and gives it the table's column names. `select` then returns the stored constant or evaluates
 * the handle against the row, with 0 meaning that the value is a string. A constant found during
 * selection lasts until the next binding, while one stored without a set stays for the selector's
 * life.
 */
#include <tujg_expressiontemplateselector.h>

#include <tuzr_recordexpressionset.h>
#include <tuzr_recordexpressionsetexpressionhandle.h>
#include <tuzr_tableviewexpressionrecord.h>
#include <tuzz_lumoenvironment.h>

#include <tukp_columninfo.h>
#include <tukp_table.h>

#include <mefma_taggedallocatorutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <vector>

namespace tujg {

ExpressionTemplateSelector::ExpressionTemplateSelector(
                              std::string_view                        text,
                              std::shared_ptr<tuzz::LumoEnvironment> environment,
                              int                                     namespaceId,
                              kyrma::Allocator                       *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_environment(std::move(environment))
, d_namespaceId(namespaceId)
, d_text(text)
, d_isLiteral(isPlainStringLiteral(text))
, d_withoutSet(namesWithoutSet(text))
, d_constant(d_allocator_p)
{}

bool ExpressionTemplateSelector::isPlainStringLiteral(std::string_view text)
{
    // A lone quote has equal front and back, hence the length test; two quotes alone pass as the
    // empty string. 'a' & 'b' also begins and ends with the same quote, but the search between
    // them finds the inner ones.
    if (text.size() < 2 || (text.front() != '\'' && text.front() != '"')
        || text.back() != text.front()) {
        return false;
    }
    return text.substr(1, text.size() - 2).find_first_of("'\"\\") == std::string_view::npos;
}

ExpressionTemplateSelector::~ExpressionTemplateSelector() = default;

// Runs once, at the first binding of a text that needs the set; later bindings keep the handle and
// only pass new column names.
void ExpressionTemplateSelector::createSet()
{
    // The set owns what it is given; the environment is shared with the
    // creator, so the set's pointer only holds one reference.
    kyrma::ManagedPtr<tuzz::LumoEnvironment> environment =
        kyrma::ManagedPtrUtil::share(d_environment, d_allocator_p);
    kyrma::Allocator *tagged = mefma::TaggedAllocatorUtil::allocatorFor(
        d_allocator_p, "d_recordExpressionSet_sp");
    d_recordExpressionSet = std::allocate_shared<tuzr::RecordExpressionSet>(
        std::pmr::polymorphic_allocator<tuzr::RecordExpressionSet>(tagged),
        d_namespaceId, std::move(environment), nullptr, d_allocator_p);
    d_handle_p = d_recordExpressionSet->addExpression(d_text.c_str());
}

bool ExpressionTemplateSelector::namesWithoutSet(std::string_view text)
{
    // The set would strip the deprecated "[.]" (with a warning) even
    // inside the quotes: such a text goes through the set.
    return isPlainStringLiteral(text) && text.find("[.]") == std::string_view::npos;
}

void ExpressionTemplateSelector::setTable(const tukp::Table *table)
{
    if (d_withoutSet) {
        // The literal's string, as the set would give it, with no set to
        // compile: it reads no column, so no binding changes it.
        d_table_p = table;
        // A rebinding keeps the constant, even one to a null table, for which `select` still gives
        // null because it tests the table first.
        if (!d_haveConstant) {
            const std::string_view text(d_text);
            d_constant.assign(
                kemd::Datum::createStringRef(text.substr(1, text.size() - 2), d_allocator_p));
            d_constantResult = 0;
            d_haveConstant   = true;
        }
        return;
    }
    if (!d_recordExpressionSet) {
        createSet();
    }
    std::vector<std::string> names;
    const int numColumns = table ? table->numColumns() : 0;
    names.reserve(std::size_t(numColumns));
    for (int i = 0; i < numColumns; ++i) {
        const auto &name = table->columnInfo(i).name;
        names.emplace_back(name.data(), name.size());
    }
    d_recordExpressionSet->setColumns(names);
    d_table_p      = table;
    // The new names may change what the expression reads, so a constant from the previous binding
    // is dropped.
    d_haveConstant = false;
}

int ExpressionTemplateSelector::select(kemd::ManagedDatum *result, int row)
{
    if ((!d_handle_p && !d_withoutSet) || !d_table_p) {
        result->assign(kemd::Datum::createNull());
        return -1;
    }
    if (d_haveConstant) {
        result->assign(d_constant.datum());
        return d_constantResult;
    }
    tuzr::TableViewExpressionRecord record(d_table_p, row);
    d_recordExpressionSet->setRecord(&record);
    const kemd::Datum &value = d_handle_p->value();
    result->assign(value);
    // `record` is a local, so the set must let go of it before this method returns; the value is
    // assigned to `result` while the record is still in place.
    d_recordExpressionSet->setRecord(nullptr);
    const int rc = result->datum().type() == kemd::Datum::e_STRING ? 0 : -1;
    // A literal that reads nothing of the row keeps its first value.
    if (d_isLiteral && d_handle_p->columns().empty()) {
        d_constant.assign(result->datum());
        d_constantResult = rc;
        d_haveConstant   = true;
    }
    return rc;
}

int ExpressionTemplateSelector::columns(std::vector<int> *columns) const
{
    // Answers 0 even before a binding, while a text that needs the set gives -1 until then and
    // leaves `columns` untouched.
    if (d_withoutSet) {
        columns->clear();
        return 0;
    }
    if (!d_handle_p) {
        return -1;
    }
    const std::vector<int> &read = d_handle_p->columns();
    columns->assign(read.begin(), read.end());
    return 0;
}

void ExpressionTemplateSelector::expression(std::string *text) const
{
    if (text != &d_text) {
        *text = d_text;
    }
}

}  // namespace tujg
