/*
 * Fills a script blueprint with the members that script tables share and resolves script objects
 * to native tables. The header's templates turn a member pointer into a function that finds the
 * native object behind 'this', converts the script arguments and calls the member. The string is
 * the name scripts use, and it can differ from the native one: `rows` runs numRows().
 */
#include <mejpi_tableadapters.h>

namespace mejpi {

TablePartialImp *TableAdapters::resolveTable(zukt::CallContext  *context,
                                             zukp::ScriptObject *object)
{
    return resolve<TablePartialImp>(context, object);
}

TableAdapters::ObjectBase *TableAdapters::resolveObject(
                                                 zukt::CallContext  *context,
                                                 zukp::ScriptObject *object)
{
    return resolve<ObjectBase>(context, object);
}

void TableAdapters::registerCommonMembers(zukt::Blueprint *blueprint)
{
    typedef TablePartialImp T;

    // These four are bound to the object base, so their resolver accepts an object that is no
    // table.
    registerObjectMembers<ObjectBase>(blueprint);

    // The leading call context of the native member is supplied by the binding, so a script passes
    // row, column and value.
    blueprint->addMethod("setValue", bindMethod(&T::setValue));
    blueprint->addMethod("setValueCoerced", bindMethod(&T::setValueCoerced));
    blueprint->addMethod("getValue", bindMethod(&T::getValue));
    blueprint->addMethod("subsetColumns", bindMethod(&T::subsetColumns));
    blueprint->addMethod("columnName", bindMethod(&T::columnName));
    blueprint->addMethod("columnIndex", bindMethod(&T::columnIndex));
    blueprint->addMethod("columnExists", bindMethod(&T::columnExists));
    blueprint->addMethod("appendObserver", bindMethod(&T::appendObserver));
    blueprint->addMethod("removeObserver", bindMethod(&T::removeObserver));
    blueprint->addMethod("appendObserverRaw", bindMethod(&T::appendObserverRaw));
    blueprint->addMethod("removeObserverRaw", bindMethod(&T::removeObserverRaw));
    blueprint->addMethod("hasContentMatch", bindMethod(&T::hasContentMatch));
    blueprint->addMethod("setErrorTransformerFunction",
                         bindMethod(&T::setErrorTransformerFunction));
    blueprint->addMethod("finalizeInit", bindMethod(&T::finalizeInit));
    blueprint->addAccessorProperty("rows", bindGetter(&T::numRows));
    blueprint->addAccessorProperty("columns", bindGetter(&T::numColumns));
    blueprint->addAccessorProperty("guid", bindGetter(&T::getGuid));
    blueprint->addAccessorProperty("typeName", bindGetter(&T::getTypeName));
    blueprint->addAccessorProperty("model", bindGetter(&T::getModel));
    // The one writable property here: the assigned value is converted to bool first, and if that
    // fails the transaction state is not touched.
    blueprint->addAccessorProperty("transactionActive",
                                   bindGetter(&T::getTransactionActive),
                                   bindBoolSetter(&T::setTransactionActive));
    blueprint->addMethod("beginTransaction", bindMethod(&T::beginTransaction));
    blueprint->addMethod("endTransaction", bindMethod(&T::endTransaction));
    // The same native member as the getter of `transactionActive`, so both forms are recorded as
    // "getTransactionActive".
    blueprint->addMethod("isTransactionActive",
                         bindMethod(&T::getTransactionActive));
}

}  // namespace mejpi
