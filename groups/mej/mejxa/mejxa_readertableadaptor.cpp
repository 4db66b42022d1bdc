/*
 * Lends a table to a script for reading and cuts the script off when the loan ends. The
 * constructors install the table behind a shared pointer that does not own it, and `d_valid` then
 * decides in each read member whether the call goes on to the table or stores a failure in
 * `result`. `invalidate` clears that flag, detaches the observers and drops the table, and does so
 * once. A joined loan keeps a plain pointer to the adaptor, so the adaptor signs off from it on
 * destruction or when it joins another.
 */
#include <mejxa_readertableadaptor.h>

#include <mejxa_tableadaptorutil.h>

#include <mejpi_callframe.h>
#include <mejpi_tableadapters.h>

#include <tukp_instrumentorarguments.h>
#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <nyqt_functiontype.h>

#include <zukt_blueprint.h>

#include <kemd_manageddatum.h>

namespace mejxa {

ReaderTableAdaptor::ReaderTableAdaptor(zukp::Engine     *engine,
                                       mejgc::Context   *context,
                                       mejgc::Model     *model,
                                       tukp::Table      *table,
                                       std::string_view  name,
                                       kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_valid(true)
{
    // The table goes in inside the record, as the record's readers expect.
    recordConstruction(k_TYPE_NAME, name, table);
}

// Installs the table but records nothing: a derived class calls `recordConstruction` itself, under
// its own label.
ReaderTableAdaptor::ReaderTableAdaptor(zukp::Engine     *engine,
                                       mejgc::Context   *context,
                                       mejgc::Model     *model,
                                       tukp::Table      *table,
                                       std::string_view  name,
                                       std::string_view  typeName,
                                       kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, typeName, basicAllocator)
, d_valid(true)
{
    installTable(table);
}

ReaderTableAdaptor::~ReaderTableAdaptor()
{
    // `lend` was given a plain pointer to this object; without this call the loan could withdraw
    // an adaptor that no longer exists.
    if (d_loan) {
        d_loan->forget(this);
    }
}

void ReaderTableAdaptor::recordConstruction(const char      *label,
                                            std::string_view name,
                                            tukp::Table     *table)
{
    initRecording();
    // The frame lives to the end of the function, so the table installed below still falls inside
    // the record.
    mejpi::CallFrame frame = recordCall(label,
                                        nyqt::FunctionType::e_CONSTRUCTOR);
    if (frame.isRecording()) {
        // The name is written at both levels.
        tukp::InstrumentorArguments arguments(debugSession().get(),
                                              Base::allocator());
        arguments.writer()->writeString("name", name);
    }
    // Null keeps the table a constructor has already installed, rather than replacing it with
    // none.
    if (table) {
        installTable(table);
    }
}

void ReaderTableAdaptor::installTable(tukp::Table *table)
{
    // Borrowed: the deleter does nothing.
    setTable(std::shared_ptr<tukp::Table>(table, [](tukp::Table *) {}));
}

void ReaderTableAdaptor::registerScriptMethods(zukt::Blueprint *blueprint)
{
    typedef ReaderTableAdaptor T;

    // The order matters: the base must have entered its members before they can be guarded, and
    // the name and the read members come later so that they replace what the base registered.
    TablePartialImp::registerScriptMethods(blueprint);
    TableAdaptorUtil::guardInheritedMembers<T>(blueprint);
    blueprint->setName(k_CLASS_NAME);
    TableAdaptorUtil::registerReadMembers<T>(blueprint);
}

void ReaderTableAdaptor::invalidate()
{
    // The lender may end the call and the loan may close afterwards; both arrive here, and the
    // second finds nothing left to do.
    if (!d_valid) {
        return;
    }
    d_valid = false;
    // The host may release the table right after: let go of it now.
    detachObservers();
    releaseTable();
}

void ReaderTableAdaptor::joinLoan(std::shared_ptr<TableLoan> loan)
{
    // An adaptor belongs to one loan at a time, so it leaves the old one first. A null `loan` just
    // leaves.
    if (d_loan) {
        d_loan->forget(this);
    }
    d_loan = std::move(loan);
    if (d_loan) {
        d_loan->lend(this);
    }
}

const kemd::Datum &ReaderTableAdaptor::getValue(kemd::ManagedDatum *result,
                                                int                 row,
                                                int column) const
{
    // The check has to come before any use of the table, which is gone after `invalidate`. The
    // reference returned points into `result`, so it is good for as long as the caller keeps that.
    if (!d_valid) {
        TableAdaptorUtil::setNoLongerValid(result);
        return result->datum();
    }
    return TablePartialImp::getValue(result, row, column);
}

const kemd::Datum &ReaderTableAdaptor::columnName(kemd::ManagedDatum *result,
                                                  int column) const
{
    if (!d_valid) {
        TableAdaptorUtil::setNoLongerValid(result);
        return result->datum();
    }
    return TablePartialImp::columnName(result, column);
}

int ReaderTableAdaptor::columnIndex(kemd::ManagedDatum *result,
                                    std::string_view    name) const
{
    if (!d_valid) {
        TableAdaptorUtil::setNoLongerValid(result);
        // An unknown name gives -1 as well; the failure stored in `result` is what tells the two
        // apart.
        return -1;
    }
    return table()->columnIndex(name);
}

bool ReaderTableAdaptor::columnExists(kemd::ManagedDatum *result,
                                      std::string_view    name) const
{
    if (!d_valid) {
        TableAdaptorUtil::setNoLongerValid(result);
        return false;
    }
    // The base's form takes no `result`, so the guard above is the only source of a failure here.
    return TablePartialImp::columnExists(name);
}

int ReaderTableAdaptor::rows(kemd::ManagedDatum *result) const
{
    if (!d_valid) {
        TableAdaptorUtil::setNoLongerValid(result);
        return -1;
    }
    return table()->numRows();
}

int ReaderTableAdaptor::columns(kemd::ManagedDatum *result) const
{
    if (!d_valid) {
        TableAdaptorUtil::setNoLongerValid(result);
        return -1;
    }
    return table()->numColumns();
}

}  // namespace mejxa
