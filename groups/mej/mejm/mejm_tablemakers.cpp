#include <mejm_tablemakers.h>

#include <mejm_datamodelcontext.h>

#include <mejx_basictable.h>
#include <mejx_indexproviderview.h>
#include <mejx_indextable.h>
#include <mejx_rowsegmentview.h>
#include <mejx_slotview.h>

#include <kyrma_managedptr.h>

namespace mejm {
namespace {

const char *classKey(int factory)
{
    return ContextScriptClass::factories()[factory].d_className;
}

}  // namespace

TableMakers::Made TableMakers::makeBasicTable(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::BasicTable> object =
        kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_BASIC_TABLE),
        &mejx::BasicTable::blueprint);
}

TableMakers::Made TableMakers::makeIndexTable(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::IndexTable> object =
        kyrma::ManagedPtrUtil::make<mejx::IndexTable>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_text, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_INDEX_TABLE),
        &mejx::IndexTable::blueprint);
}

TableMakers::Made TableMakers::makeSlotView(const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::SlotView> object =
        kyrma::ManagedPtrUtil::make<mejx::SlotView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_SLOT_VIEW), &mejx::SlotView::blueprint);
}

TableMakers::Made TableMakers::makeRowSegmentView(
                                             const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::RowSegmentView> object =
        kyrma::ManagedPtrUtil::make<mejx::RowSegmentView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_ROW_SEGMENT_VIEW),
        &mejx::RowSegmentView::blueprint);
}

TableMakers::Made TableMakers::makeIndexProviderView(
                                             const ContextFactoryInputs &in)
{
    kyrma::ManagedPtr<mejx::IndexProviderView> object =
        kyrma::ManagedPtrUtil::make<mejx::IndexProviderView>(
            in.d_allocator_p, in.d_context_p->engine(), in.d_context_p,
            in.d_model_p, in.d_name, in.d_table_p, in.d_allocator_p);
    return ContextScriptClass::createNodeObject(
        in.d_context_p, std::move(object),
        classKey(ContextScriptClass::e_INDEX_PROVIDER_VIEW),
        &mejx::IndexProviderView::blueprint);
}

}  // namespace mejm
