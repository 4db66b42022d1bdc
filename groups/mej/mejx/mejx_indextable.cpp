/*
 * Implements a script table whose rows are looked up by key. The constructor records its
 * arguments, builds the `tukb::IndexedTable`, and hands it to the base class while keeping a
 * typed, non-owning pointer. Both lookups follow one path: open the call frame, write the key,
 * check it, then ask the table through that pointer. Once releaseTable() has cleared the pointer,
 * they answer -1.
 */
#include <mejx_indextable.h>

#include <mejx_cellvaluecheck.h>
#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <tukb_indexedtable.h>

#include <tukp_columnid.h>
#include <tukp_mutabletable.h>

#include <tucp_argumentwriter.h>

#include <zukt_blueprint.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

namespace mejx {
namespace {

// Writes the key of a lookup when the call records its arguments.
void writeKey(mejpi::CallFrame *frame, const kemd::Datum &key)
{
    // Null when this call's arguments are not recorded; the key is then skipped.
    if (tukp::InstrumentorArguments *arguments = frame->arguments()) {
        arguments->writeDatum("key", key);
    }
}

}  // namespace

IndexTable::IndexTable(zukp::Engine                    *engine,
                       mejgc::Context                  *context,
                       mejgc::Model                    *model,
                       std::string_view                 name,
                       std::optional<std::string_view>  columnName,
                       kyrma::Allocator                *basicAllocator)
: MutableTablePartialImp(engine, context, model, name, k_TYPE_NAME,
                         basicAllocator)
, d_indexed_p(nullptr)
{
    initRecording();
    ViewConstructionFrame frame(*this, k_TYPE_NAME);
    // An absent name leaves no line in the record. A name that is given but empty still counts as
    // given and is written.
    if (columnName) {
        if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
            arguments->writer()->writeString("columnName", *columnName);
        }
    }
    kyrma::Allocator *allocator = this->allocator();
    // The choice is made once, here: either the table is keyed by the named column or it is built
    // with no key column at all.
    kyrma::ManagedPtr<tukb::IndexedTable> table =
        columnName ? kyrma::ManagedPtrUtil::make<tukb::IndexedTable>(
                         allocator, tukp::ColumnId(*columnName, allocator),
                         allocator)
                   : kyrma::ManagedPtrUtil::make<tukb::IndexedTable>(
                         allocator, allocator);
    // Taken before the move, which empties `table`; from then on the base class owns the object.
    d_indexed_p = table.get();
    setTable(kyrma::ManagedPtr<tukp::MutableTable>(std::move(table)));
}

IndexTable::~IndexTable() = default;

void IndexTable::blueprint(zukt::Blueprint *blueprint)
{
    MutableTablePartialImp::registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    blueprint->addMethod("getRecordIndex",
                         mejpi::TableAdapters::bindMethod(
                             &IndexTable::getRecordIndex));
    blueprint->addMethod("recordIndex", mejpi::TableAdapters::bindMethod(
                                            &IndexTable::recordIndex));
}

int IndexTable::getRecordIndex(kemd::ManagedDatum *result,
                               const kemd::Datum  &key)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "getRecordIndex");
    writeKey(&frame, key);
    // The key was written above, so a refused key can still show up in the record. On a released
    // table the first test ends the condition, and the key is not checked at all.
    if (!d_indexed_p || !CellValueCheck::checkValue(result, key)) {
        return -1;
    }
    return d_indexed_p->getAddRowNumber(key);
}

int IndexTable::recordIndex(kemd::ManagedDatum *result,
                            const kemd::Datum  &key)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "recordIndex");
    writeKey(&frame, key);
    if (!d_indexed_p || !CellValueCheck::checkValue(result, key)) {
        return -1;
    }
    // Unlike getRecordIndex(), this only looks, so the table keeps its row count.
    return d_indexed_p->getRowNumber(key);
}

void IndexTable::releaseTable()
{
    // Cleared first, so the pointer does not dangle once the base class lets the table go.
    d_indexed_p = nullptr;
    MutableTablePartialImp::releaseTable();
}

}  // namespace mejx
