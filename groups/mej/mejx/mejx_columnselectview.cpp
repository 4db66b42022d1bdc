/*
 * Puts a column-selecting transformer between a base table and scripts, and turns an assignment to
 * `selection` into that transformer's entries. The setter records the raw array, then reads it
 * into a temporary list, and only a complete list is handed on, in a single call.
 */
#include <mejx_columnselectview.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <tukx_columnselecttabletransformer.h>

#include <tukp_instrumentorarguments.h>
#include <tukp_table.h>

#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>
#include <zukt_blueprint.h>
#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <vector>

namespace mejx {
namespace {

typedef tukx::ColumnSelectTableTransformer::Selection Selection;

}  // namespace

tukx::ColumnSelectTableTransformer *
ColumnSelectView::construct(mejpi::TablePartialImp *view, mejgc::Table *base)
{
    return ViewFrame::constructOverBase<tukx::ColumnSelectTableTransformer>(
        view, k_TYPE_NAME, base, view->allocator(), ViewFrame::k_BASE_TABLE);
}

ColumnSelectView::~ColumnSelectView() = default;

void ColumnSelectView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    // The empty getter makes the property write-only: a script that reads it gets undefined.
    blueprint->addAccessorProperty("selection", zukt::Blueprint::Getter(),
                                   mejpi::TableAdapters::bindReaderSetter(
                                       &ColumnSelectView::setSelection));
}

void ColumnSelectView::setSelection(kemd::ManagedDatum *result,
                                    const zuku::Reader &selection)
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "setSelection");
    const int        count = selection.length();
    // The elements are written as passed, before any of them is checked, so a refused assignment
    // is recorded too.
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        kyrma::ManagedPtr<tukp::InstrumentorArguments> elements =
            arguments->beginArray("selection");
        for (int i = 0; i < count; ++i) {
            elements->writeDatum("", selection.element(i).value());
        }
    }
    ViewFrame::checkNotInTransaction(*this);
    // Declared ahead of the vector that draws on it, so that it is destroyed after the vector.
    kemma::LocalSequentialAllocator<2048> arena(allocator());
    std::pmr::vector<Selection>           entries(&arena);
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        const zuku::Reader element = selection.element(i);
        const zuku::Reader source = element.property("source");
        // Only an undefined source gets this message; a value of another type, such as 4, is left
        // for asString() to reject.
        if (source.type() == zuku::Reader::e_UNDEFINED) {
            zuku::CallUtil::setUnspecifiedError(result, k_MISSING_SOURCE);
            return;
        }
        entries.emplace_back(source.asString(), std::string_view(), &arena);
        const zuku::Reader alias = element.property("alias");
        if (alias.type() != zuku::Reader::e_UNDEFINED) {
            entries.back().alias = alias.asString();
        }
    }
    // Without a transformer the entries are dropped and no error is set. An empty array arrives
    // here with size 0 and brings back every base column.
    if (transformer()) {
        transformer()->setSelection(entries.data(), int(entries.size()));
    }
}

}  // namespace mejx
