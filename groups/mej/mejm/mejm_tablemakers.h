#ifndef INCLUDED_MEJM_TABLEMAKERS
#define INCLUDED_MEJM_TABLEMAKERS

// The makers of the context's factory rows for the script tables and
// views of the data layer: "BasicTable" (model, name), "IndexTable"
// (model, name, optional key column name), "SlotView" and
// "RowSegmentView" (model, name), and "IndexProviderView" (model, name,
// base).  Each constructs its class on
// the object allocator the factory chose, with the context's engine and
// the context, attaches it to its node and wraps it under the row's class
// key (`ContextScriptClass::createNodeObject`).
//
// Thread safety: the script thread.

#include <mejm_contextscriptclass.h>

namespace mejm {

struct TableMakers {
    typedef ContextScriptClass::Made Made;

    static Made makeBasicTable(const ContextFactoryInputs &inputs);
    static Made makeIndexTable(const ContextFactoryInputs &inputs);
    static Made makeSlotView(const ContextFactoryInputs &inputs);
    static Made makeRowSegmentView(const ContextFactoryInputs &inputs);
    static Made makeIndexProviderView(const ContextFactoryInputs &inputs);
};

}  // namespace mejm

#endif
