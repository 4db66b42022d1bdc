/*
 * Adds a cell write to the reader adaptor, both as a native method and as an entry in the script
 * class description.
 */
#include <mejxa_tableadaptor.h>

#include <mejxa_tableadaptorutil.h>

#include <mejpi_tableadapters.h>

#include <zukt_blueprint.h>

namespace mejxa {

TableAdaptor::TableAdaptor(zukp::Engine     *engine,
                           mejgc::Context   *context,
                           mejgc::Model     *model,
                           tukp::Table      *table,
                           std::string_view  name,
                           kyrma::Allocator *basicAllocator)
: ReaderTableAdaptor(engine, context, model, table, name, k_TYPE_NAME,
                     basicAllocator)
{
    recordConstruction(k_TYPE_NAME, name);
}

TableAdaptor::~TableAdaptor() = default;

void TableAdaptor::registerScriptMethods(zukt::Blueprint *blueprint)
{
    // The base goes first, so the class name and `setValue` entry set below are the ones that
    // remain.
    ReaderTableAdaptor::registerScriptMethods(blueprint);
    blueprint->setName(k_CLASS_NAME);
    blueprint->addMethod("setValue",
                         mejpi::TableAdapters::bindMethod(&TableAdaptor::setValue));
}

void TableAdaptor::setValue(zukt::CallContext *context,
                            int                row,
                            int                column,
                            const kemd::Datum &value)
{
    // `setValue` makes its own validity check, ahead of any access to the table.
    if (!isValid()) {
        TableAdaptorUtil::setNoLongerValidError(context);
        return;
    }
    // `false` turns coercion off. The context goes along so that a refused value or coordinate is
    // reported to the script.
    setCellValue(context, row, column, value, false);
}

}  // namespace mejxa
