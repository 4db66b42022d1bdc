/*
 * Lets a script replace the table behind a view while the view itself stays the same object. The
 * constructor installs a slot transformer with no base, and `setBase` later feeds it a new table
 * or its own empty one. Two things have to stay in step on each swap: the table inside the
 * transformer and the dependency on the base's script object, which `d_base_p` remembers so that
 * it can be removed again. After `releaseTable` the members still record their calls but change
 * nothing.
 */
#include <mejx_slotview.h>

#include <mejx_viewframe.h>

#include <mejpi_tableadapters.h>

#include <tukx_slottabletransformer.h>

#include <tukp_table.h>

#include <tucp_argumentwriter.h>

#include <zukt_blueprint.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_sharedptrutil.h>

namespace mejx {

SlotView::SlotView(zukp::Engine     *engine,
                   mejgc::Context   *context,
                   mejgc::Model     *model,
                   std::string_view  name,
                   kyrma::Allocator *basicAllocator)
: TablePartialImp(engine, context, model, name, k_TYPE_NAME, basicAllocator)
, d_slot_p(nullptr)
, d_base_p(nullptr)
{
    initRecording();
    ViewConstructionFrame frame(*this, k_TYPE_NAME);
    kyrma::Allocator *allocator = this->allocator();
    kyrma::ManagedPtr<tukx::SlotTableTransformer> slot =
        kyrma::ManagedPtrUtil::make<tukx::SlotTableTransformer>(allocator,
                                                                allocator);
    // `setTable` takes the ownership, so the typed pointer must be read before the move and is
    // only borrowed.
    d_slot_p = slot.get();
    setTable(kyrma::ManagedPtr<tukp::Table>(std::move(slot)));
}

SlotView::~SlotView() = default;

void SlotView::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
    // One binding serves both the property and the method, so the two ways in check and record
    // alike.
    const zukt::NativeFunction setter =
        mejpi::TableAdapters::bindMethod(&SlotView::setBase);
    blueprint->addAccessorProperty(
        "base", zukt::Blueprint::Getter(),
        [setter](zukp::ScriptObject *self, zukt::CallContext *context,
                 const kemd::Datum &value) {
            // The written value is passed on as an argument list of length one, the form a method
            // call has.
            setter(self, context, zukt::CallArgs(&value, 1));
        });
    blueprint->addMethod("setBase", setter);
    blueprint->addMethod("disableOptimisation",
                         mejpi::TableAdapters::bindMethod(
                             &SlotView::disableOptimisation));
}

void SlotView::setBase(kemd::ManagedDatum *result, const kemd::Datum &value)
{
    mejgc::Table *table = nullptr;
    if (value.type() != kemd::Datum::e_NIL) {
        table = ViewFrame::readTable(result, value);
        // `readTable` has already put the refusal into `*result`; returning before the call frame
        // is opened keeps the call out of the record.
        if (!table) {
            return;
        }
    }
    mejpi::CallFrame frame = ViewFrame::call(*this, "setBase",
                                             ViewFrame::e_FULL);
    if (table) {
        if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
            arguments->writer()->writeInt("baseId", table->nodeId());
        }
    }
    ViewFrame::checkNotInTransaction(*this, {table});
    if (!d_slot_p) {
        return;
    }
    if (!table) {
        // The handle has no deleter, since the empty table comes from the transformer itself.
        d_slot_p->setBaseTable(kyrma::ManagedPtr<tukp::Table>(
            d_slot_p->nullSlotTable(), nullptr, nullptr));
        dropBase();
        return;
    }
    // Dropping before adding keeps the count right when the same table is put again: it goes from
    // 1 to 0 and back to 1, not to 2.
    dropBase();
    std::shared_ptr<tukp::Table> shared = table->table();
    // The comparison is by table address, so putting the current table again skips the swap and
    // its event.
    if (shared && shared.get() != d_slot_p->baseTable()) {
        d_slot_p->setBaseTable(
            kyrma::SharedPtrUtil::toManaged(shared, allocator()));
    }
    addDependency(table);
    d_base_p = table;
}

void SlotView::disableOptimisation()
{
    mejpi::CallFrame frame = ViewFrame::call(*this, "disableOptimisation",
                                             ViewFrame::e_FULL);
    ViewFrame::checkNotInTransaction(*this);
    if (d_slot_p) {
        d_slot_p->setOptimisation(false);
    }
}

void SlotView::dropBase()
{
    if (d_base_p) {
        removeDependency(d_base_p);
        // The null makes a second call harmless, for instance when an empty slot is emptied.
        d_base_p = nullptr;
    }
}

void SlotView::releaseTable()
{
    d_slot_p = nullptr;
    d_base_p = nullptr;
    TablePartialImp::releaseTable();
}

}  // namespace mejx
