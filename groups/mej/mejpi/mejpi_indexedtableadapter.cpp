#include <mejpi_indexedtableadapter.h>

#include <mejpi_tableadapters.h>

#include <tukb_indexedtable.h>

#include <kemd_datum.h>

namespace mejpi {

IndexedTableAdapter::IndexedTableAdapter(
                              zukp::Engine                         *engine,
                              mejgc::Context                       *context,
                              mejgc::Model                         *model,
                              kyrma::ManagedPtr<tukb::IndexedTable> table,
                              std::string_view                      name,
                              kyrma::Allocator                *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_indexedTable_p(table.get())
{
    setTable(kyrma::ManagedPtr<tukp::Table>(std::move(table)));
}

IndexedTableAdapter::~IndexedTableAdapter() = default;

void IndexedTableAdapter::registerScriptMethods(zukt::Blueprint *blueprint)
{
    TablePartialImp::registerScriptMethods(blueprint);
    blueprint->addMethod(
              "findKey", TableAdapters::bindMethod(&IndexedTableAdapter::findKey));
}

int IndexedTableAdapter::findKey(const kemd::Datum &key) const
{
    // The adapters refuse disposed objects; this guards native callers
    // against the released table.
    if (!table()) {
        return -1;
    }
    return d_indexedTable_p->getRowNumber(key);
}

}  // namespace mejpi
