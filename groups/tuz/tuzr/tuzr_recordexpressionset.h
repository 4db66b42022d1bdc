#ifndef INCLUDED_TUZR_RECORDEXPRESSIONSET
#define INCLUDED_TUZR_RECORDEXPRESSIONSET

// A group of expression-language formulas evaluated against one record at
// a time (a table row, a data row, a bucket): the thin outer object over
// its one implementation, `RecordExpressionSetJatImpl`, which it owns and
// through which callers reach every operation.  Users create it in a
// shared pointer, add formulas and record variables, set the column names
// once, then for each record `setRecord` and read the handles they need.
//
// Thread safety: one thread (see the implementation).
//
//   auto set = std::make_shared<tuzr::RecordExpressionSet>(
//                                             id, std::move(environment));
//   auto *handle = set->addExpression("A*2+B");
//   set->setColumns({"X", "Y", "Z"});
//   tuzr::TableViewExpressionRecord record(&table, row);
//   set->setRecord(&record);
//   const kemd::Datum &value = handle->value();

#include <tuzr_recordexpressionsetjatimpl.h>

#include <ryhqiv_columncontainer.h>
#include <rywqiv_variable.h>

#include <kyrma_managedptr.h>

namespace tuzr {

class RecordExpressionSet : public ryhqiv::ColumnContainer,
                            public rywqiv::Variable {
  public:
    typedef RecordExpressionSetJatImpl::Handle            Handle;
    typedef RecordExpressionSetJatImpl::RecordAccessor    RecordAccessor;
    typedef RecordExpressionSetJatImpl::GroupPathFunction GroupPathFunction;

    // See `RecordExpressionSetJatImpl`'s constructor.
    RecordExpressionSet(const int                                &namespaceId,
                        kyrma::ManagedPtr<tuzz::LumoEnvironment>  environment,
                        RecordExpressionSetResolver *resolver       = nullptr,
                        kyrma::Allocator            *basicAllocator = nullptr);
    RecordExpressionSet(const RecordExpressionSet &)            = delete;
    RecordExpressionSet &operator=(const RecordExpressionSet &) = delete;
    ~RecordExpressionSet() override;

    Handle *addExpression(const char *text, const char *name = nullptr)
    {
        return d_impl->addExpression(text, name);
    }
    void setColumns(const std::vector<std::string> &names)
    {
        d_impl->setColumns(names);
    }
    void setColumns(std::span<const std::string_view> names)
    {
        d_impl->setColumns(names);
    }
    void addVariable(std::string_view name, const RecordAccessor &accessor)
    {
        d_impl->addVariable(name, accessor);
    }
    void setGroupPathFunction(const GroupPathFunction &function)
    {
        d_impl->setGroupPathFunction(function);
    }
    void setRecord(const RecordExpressionRecord *record)
    {
        d_impl->setRecord(record);
    }
    void setBasicRecord(const RecordExpressionRecord *record, const jatx::RowCells &cells)
    {
        d_impl->setBasicRecord(record, cells);
    }
    void nextBasicRow(const jatx::RowCells &cells) { d_impl->nextBasicRow(cells); }
    std::uint64_t recordStamp() const { return d_impl->recordStamp(); }
    void restoreRecord(const RecordExpressionRecord *record)
    {
        d_impl->restoreRecord(record);
    }
    const RecordExpressionRecord *record() const { return d_impl->record(); }
    int length() const { return d_impl->length(); }

    // The implementation's single source of `name`.
    rywqiv::Variable *column(std::string_view name) override
    {
        return d_impl->column(name);
    }

    RecordExpressionSetJatImpl       &impl() { return *d_impl; }
    const RecordExpressionSetJatImpl &impl() const { return *d_impl; }

  private:
    kyrma::ManagedPtr<RecordExpressionSetJatImpl> d_impl;
};

}  // namespace tuzr

#endif
