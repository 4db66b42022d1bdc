/*
 * Checks that a manager which implements just the slot table operations answers -1 to all three
 * indexed ones. The slot overrides return 0, so a call that landed on the wrong overload would
 * show up as 0 instead of -1.
 */
#include <a_moqme_tablesubscriptionmanager.h>

#include <moqit_modeldescriptor.h>

#include <tukb_indexedtable.h>

#include <gtest/gtest.h>

namespace a_moqme_tablesubscriptionmanager_t {
namespace {

// Serves slot tables only: the indexed overloads keep their defaults.
struct SlotOnly : a_moqme::TableSubscriptionManager {
    using TableSubscriptionManager::resubscribe;
    using TableSubscriptionManager::subscribe;
    using TableSubscriptionManager::unsubscribe;

    int subscribe(tukx::SlotTableTransformer *, const moqit::ModelDescriptor &, const Names &,
                  const Names &, bool, bool, const PropertiesCallback &,
                  const PropertiesCallback &) override
    {
        return 0;
    }
    int resubscribe(tukx::SlotTableTransformer *, const moqit::ModelDescriptor &, const Names &,
                    const Names &, bool, bool) override
    {
        return 0;
    }
    int unsubscribe(tukx::SlotTableTransformer *) override { return 0; }
};

TEST(TableSubscriptionManagerTest, IndexedTablesAreRefusedByDefault)
{
    SlotOnly                           manager;
    // The calls go through the base reference, as callers of the protocol make them; the type of
    // &table, a pointer to tukb::IndexedTable, picks the indexed overload.
    a_moqme::TableSubscriptionManager &protocol = manager;
    tukb::IndexedTable                 table;
    moqit::ModelDescriptor             model;
    EXPECT_EQ(-1, protocol.subscribe(&table, model, {"a"}, {"A"}, true, true, {}, {}));
    EXPECT_EQ(-1, protocol.resubscribe(&table, model, {"a"}, {"A"}, true, true));
    EXPECT_EQ(-1, protocol.unsubscribe(&table));
}

}  // close unnamed namespace
}  // namespace a_moqme_tablesubscriptionmanager_t
