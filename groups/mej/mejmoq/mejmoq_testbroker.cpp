#include <mejmoq_testbroker.h>

#include <tukb_indexedtable.h>
#include <tukx_slottabletransformer.h>

#include <kyrma_defaultallocator.h>

namespace mejmoq {
namespace {

MoqTestModel_Pairs pairsOf(const a_moqme::TableSubscriptionManager::Names &fields,
                           const a_moqme::TableSubscriptionManager::Names &names)
{
    MoqTestModel_Pairs pairs;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        pairs.emplace_back(fields[i], names[i]);
    }
    return pairs;
}

// The model's operations of each kind of table.
int modelSubscribe(MoqTestModel *model, tukx::SlotTableTransformer *table,
                   const MoqTestModel_Pairs &pairs, bool recap, bool clear)
{
    return model->subscribe(table, pairs, recap, clear);
}
int modelSubscribe(MoqTestModel *model, tukb::IndexedTable *table,
                   const MoqTestModel_Pairs &pairs, bool recap, bool clear)
{
    return model->subscribeIndexed(table, pairs, recap, clear);
}
int modelUnsubscribe(MoqTestModel *model, tukx::SlotTableTransformer *table)
{
    return model->unsubscribe(table);
}
int modelUnsubscribe(MoqTestModel *model, tukb::IndexedTable *table)
{
    return model->unsubscribeIndexed(table);
}

}  // close unnamed namespace

MoqTestBroker::MoqTestBroker(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

MoqTestBroker::~MoqTestBroker() = default;

void MoqTestBroker::registerModel(const std::shared_ptr<MoqTestModel> &model)
{
    d_models.insert_or_assign(moqit::ModelDescriptor(model->descriptor(), d_allocator_p), model);
}

void MoqTestBroker::unregisterModel(const moqit::ModelDescriptor &descriptor)
{
    d_models.erase(descriptor);
}

std::shared_ptr<MoqTestModel> MoqTestBroker::model(const moqit::ModelDescriptor &descriptor) const
{
    const auto found = d_models.find(descriptor);
    return found == d_models.end() ? nullptr : found->second;
}

void MoqTestBroker::registerPublisher(const std::string &,
                                      std::shared_ptr<moqsdk::PublisherWrapper>,
                                      const moqsdk::PublisherSettings &)
{
}

void MoqTestBroker::unregisterPublisher(const std::string &,
                                        std::shared_ptr<moqsdk::PublisherWrapper>)
{
}

void MoqTestBroker::unregisterModel(const std::string &)
{
}

template <class TABLE>
int MoqTestBroker::doSubscribe(Subscriptions                *map,
                               TABLE                        *table,
                               const moqit::ModelDescriptor &descriptor,
                               const Names                  &fieldNames,
                               const Names                  &columnNames,
                               bool                          recapModel,
                               bool                          clearOnDisconnect)
{
    if (fieldNames.size() != columnNames.size()) {
        return -1;
    }
    if (map->count(table)) {
        return -2;
    }
    const std::shared_ptr<MoqTestModel> found = model(descriptor);
    if (!found) {
        return -3;
    }
    const int rc = modelSubscribe(found.get(), table, pairsOf(fieldNames, columnNames),
                                  recapModel, clearOnDisconnect);
    if (rc == 0) {
        (*map)[table] = found;
    }
    return rc;
}

template <class TABLE>
int MoqTestBroker::doResubscribe(Subscriptions                *map,
                                 TABLE                        *table,
                                 const moqit::ModelDescriptor &descriptor,
                                 const Names                  &fieldNames,
                                 const Names                  &columnNames,
                                 bool                          recapModel,
                                 bool                          clearOnDisconnect)
{
    const auto entry = map->find(table);
    if (entry == map->end()) {
        return -1;
    }
    const std::shared_ptr<MoqTestModel> registered = model(descriptor);
    if (!registered) {
        return -2;
    }
    if (fieldNames.size() != columnNames.size()) {
        return -3;
    }
    const MoqTestModel_Pairs pairs = pairsOf(fieldNames, columnNames);
    if (entry->second == registered) {
        return modelSubscribe(registered.get(), table, pairs, recapModel, clearOnDisconnect);
    }
    if (entry->second) {
        modelUnsubscribe(entry->second.get(), table);
    }
    entry->second.reset();
    const int rc = modelSubscribe(registered.get(), table, pairs, recapModel, clearOnDisconnect);
    if (rc == 0) {
        entry->second = registered;
    }
    return rc;
}

template <class TABLE>
int MoqTestBroker::doUnsubscribe(Subscriptions *map, TABLE *table)
{
    const auto entry = map->find(table);
    if (entry == map->end()) {
        return -1;
    }
    const std::shared_ptr<MoqTestModel> subscribed = entry->second;
    map->erase(entry);
    return subscribed ? modelUnsubscribe(subscribed.get(), table) : 0;
}

int MoqTestBroker::subscribe(tukx::SlotTableTransformer   *table,
                             const moqit::ModelDescriptor &descriptor,
                             const Names                  &fieldNames,
                             const Names                  &columnNames,
                             bool                          recapModel,
                             bool                          clearOnDisconnect,
                             const PropertiesCallback &,
                             const PropertiesCallback &)
{
    return doSubscribe(&d_slotSubscriptions, table, descriptor, fieldNames, columnNames,
                       recapModel, clearOnDisconnect);
}

int MoqTestBroker::subscribe(tukb::IndexedTable           *table,
                             const moqit::ModelDescriptor &descriptor,
                             const Names                  &fieldNames,
                             const Names                  &columnNames,
                             bool                          recapModel,
                             bool                          clearOnDisconnect,
                             const PropertiesCallback &,
                             const PropertiesCallback &)
{
    return doSubscribe(&d_indexedSubscriptions, table, descriptor, fieldNames, columnNames,
                       recapModel, clearOnDisconnect);
}

int MoqTestBroker::resubscribe(tukx::SlotTableTransformer   *table,
                               const moqit::ModelDescriptor &descriptor,
                               const Names                  &fieldNames,
                               const Names                  &columnNames,
                               bool                          recapModel,
                               bool                          clearOnDisconnect)
{
    return doResubscribe(&d_slotSubscriptions, table, descriptor, fieldNames, columnNames,
                         recapModel, clearOnDisconnect);
}

int MoqTestBroker::resubscribe(tukb::IndexedTable           *table,
                               const moqit::ModelDescriptor &descriptor,
                               const Names                  &fieldNames,
                               const Names                  &columnNames,
                               bool                          recapModel,
                               bool                          clearOnDisconnect)
{
    return doResubscribe(&d_indexedSubscriptions, table, descriptor, fieldNames, columnNames,
                         recapModel, clearOnDisconnect);
}

int MoqTestBroker::unsubscribe(tukx::SlotTableTransformer *table)
{
    return doUnsubscribe(&d_slotSubscriptions, table);
}

int MoqTestBroker::unsubscribe(tukb::IndexedTable *table)
{
    return doUnsubscribe(&d_indexedSubscriptions, table);
}

const MoqTestModel *MoqTestBroker::subscribedModel(const void *table) const
{
    for (const Subscriptions *map : {&d_slotSubscriptions, &d_indexedSubscriptions}) {
        const auto found = map->find(table);
        if (found != map->end()) {
            return found->second.get();
        }
    }
    return nullptr;
}

}  // namespace mejmoq
