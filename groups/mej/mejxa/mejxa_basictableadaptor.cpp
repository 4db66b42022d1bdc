#include <mejxa_basictableadaptor.h>

#include <mejxa_tableadaptorutil.h>

#include <mejpi_callframe.h>
#include <mejpi_tableadapters.h>

#include <tukb_basictable.h>

#include <tukp_instrumentorarguments.h>
#include <tukp_mutabletable.h>

#include <tucp_argumentwriter.h>

#include <nyqt_functiontype.h>

#include <zukt_blueprint.h>

#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

namespace mejxa {

BasicTableAdaptor::BasicTableAdaptor(zukp::Engine     *engine,
                                     mejgc::Context   *context,
                                     mejgc::Model     *model,
                                     tukb::BasicTable *table,
                                     std::string_view  name,
                                     kyrma::Allocator *basicAllocator)
: MutableTablePartialImp(engine, context, model, name, k_TYPE_NAME,
                         basicAllocator)
, d_valid(true)
{
    initRecording();
    mejpi::CallFrame frame = recordCall(k_TYPE_NAME,
                                        nyqt::FunctionType::e_CONSTRUCTOR);
    if (frame.isRecording()) {
        // The name is written at both levels.
        tukp::InstrumentorArguments arguments(debugSession().get(),
                                              Base::allocator());
        arguments.writer()->writeString("name", name);
    }
    // Borrowed: the deleter releases nothing.
    setTable(kyrma::ManagedPtr<tukp::MutableTable>(table,
                                                   kyrma::ManagedPtrDeleter()));
}

BasicTableAdaptor::~BasicTableAdaptor()
{
    if (d_loan) {
        d_loan->forget(this);
    }
}

void BasicTableAdaptor::registerScriptMethods(zukt::Blueprint *blueprint)
{
    typedef mejpi::TableAdapters A;
    typedef BasicTableAdaptor    T;

    MutableTablePartialImp::registerScriptMethods(blueprint);
    TableAdaptorUtil::guardInheritedMembers<T>(blueprint);
    blueprint->setName(k_CLASS_NAME);
    blueprint->addMethod("setValue", A::bindMethod(&T::setValue));
    TableAdaptorUtil::registerReadMembers<T>(blueprint);
    blueprint->addMethod("insertRows", A::bindMethod(&T::insertRows));
    blueprint->addMethod("moveRow", A::bindMethod(&T::moveRow));
    blueprint->addMethod("removeRows", A::bindMethod(&T::removeRows));
    blueprint->addMethod("insertColumn", A::bindMethod(&T::insertColumn));
    blueprint->addMethod("moveColumn", A::bindMethod(&T::moveColumn));
    blueprint->addMethod("removeColumns", A::bindMethod(&T::removeColumns));
}

void BasicTableAdaptor::joinLoan(std::shared_ptr<TableLoan> loan)
{
    if (d_loan) {
        d_loan->forget(this);
    }
    d_loan = std::move(loan);
    if (d_loan) {
        d_loan->lend(this);
    }
}

void BasicTableAdaptor::withdraw()
{
    if (!d_valid) {
        return;
    }
    d_valid = false;
    // The host releases the table right after: let go of it now.
    detachObservers();
    releaseTable();
}

bool BasicTableAdaptor::check(kemd::ManagedDatum *result) const
{
    if (!d_valid) {
        TableAdaptorUtil::setNoLongerValid(result);
    }
    return d_valid;
}

void BasicTableAdaptor::setValue(zukt::CallContext *context,
                                 int                row,
                                 int                column,
                                 const kemd::Datum &value)
{
    if (!d_valid) {
        TableAdaptorUtil::setNoLongerValidError(context);
        return;
    }
    setCellValue(context, row, column, value, false);
}

const kemd::Datum &BasicTableAdaptor::getValue(kemd::ManagedDatum *result,
                                               int                 row,
                                               int column) const
{
    if (!check(result)) {
        return result->datum();
    }
    return TablePartialImp::getValue(result, row, column);
}

const kemd::Datum &BasicTableAdaptor::columnName(kemd::ManagedDatum *result,
                                                 int column) const
{
    if (!check(result)) {
        return result->datum();
    }
    return TablePartialImp::columnName(result, column);
}

int BasicTableAdaptor::columnIndex(kemd::ManagedDatum *result,
                                   std::string_view    name) const
{
    return check(result) ? table()->columnIndex(name) : -1;
}

bool BasicTableAdaptor::columnExists(kemd::ManagedDatum *result,
                                     std::string_view    name) const
{
    return check(result) && TablePartialImp::columnExists(name);
}

int BasicTableAdaptor::rows(kemd::ManagedDatum *result) const
{
    return check(result) ? table()->numRows() : -1;
}

int BasicTableAdaptor::columns(kemd::ManagedDatum *result) const
{
    return check(result) ? table()->numColumns() : -1;
}

void BasicTableAdaptor::insertRows(kemd::ManagedDatum *result,
                                   int                 row,
                                   int                 count)
{
    if (check(result)) {
        MutableTablePartialImp::insertRows(result, row, count);
    }
}

void BasicTableAdaptor::moveRow(kemd::ManagedDatum *result,
                                int                 row,
                                int                 destination)
{
    if (check(result)) {
        MutableTablePartialImp::moveRow(result, row, destination);
    }
}

void BasicTableAdaptor::removeRows(kemd::ManagedDatum *result,
                                   int                 row,
                                   int                 count)
{
    if (check(result)) {
        MutableTablePartialImp::removeRows(result, row, count);
    }
}

void BasicTableAdaptor::insertColumn(kemd::ManagedDatum *result,
                                     int                 column,
                                     std::string_view    name,
                                     int                 type)
{
    if (check(result)) {
        MutableTablePartialImp::insertColumn(result, column, name, type);
    }
}

void BasicTableAdaptor::moveColumn(kemd::ManagedDatum *result,
                                   int                 column,
                                   int                 destination)
{
    if (check(result)) {
        MutableTablePartialImp::moveColumn(result, column, destination);
    }
}

void BasicTableAdaptor::removeColumns(kemd::ManagedDatum *result,
                                      int                 column,
                                      int                 count)
{
    if (check(result)) {
        MutableTablePartialImp::removeColumns(result, column, count);
    }
}

}  // namespace mejxa
