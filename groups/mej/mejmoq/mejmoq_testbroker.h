#ifndef INCLUDED_MEJMOQ_TESTBROKER
#define INCLUDED_MEJMOQ_TESTBROKER

// An in-process test double of the data-model broker.  Installed in a
// context's broker manager for some broker options, it routes the
// subscriptions of the context's subscription tables to the test models
// registered under their model descriptors.  No engine, connection or
// publisher is involved: publisher registrations are ignored, the tables'
// callbacks are never called, and data reaches the tables only through the
// test models.  Each subscribed table holds a share of its model, also
// after the model has left the registry.
//
// Results: subscribe -1 (fields and names differ in length), -2 (already
// subscribed), -3 (no model); resubscribe -1 (not subscribed), -2 (no
// model), -3 (lengths); unsubscribe -1 (not subscribed).  Nothing is
// logged.
//
// Thread safety: the script thread only.
//
//   auto broker = std::make_shared<mejmoq::MoqTestBroker>(allocator);
//   broker->registerModel(model);
//   broker->tableSubscriptionManager()->subscribe(&slot, descriptor, ...);

#include <mejmoq_testmodel.h>

#include <a_moqme_broker.h>
#include <a_moqme_tablesubscriptionmanager.h>

#include <moqit_modeldescriptor.h>

#include <memory>
#include <string>
#include <unordered_map>

namespace kyrma {
class Allocator;
}

namespace mejmoq {

class MoqTestBroker : public a_moqme::Broker, public a_moqme::TableSubscriptionManager {
  public:
    explicit MoqTestBroker(kyrma::Allocator *basicAllocator = nullptr);
    MoqTestBroker(const MoqTestBroker &)            = delete;
    MoqTestBroker &operator=(const MoqTestBroker &) = delete;
    ~MoqTestBroker() override;

    // ---- model registry
    // Files `model` under its descriptor, replacing an equal one's model.
    void registerModel(const std::shared_ptr<MoqTestModel> &model);
    // Removes the entry of `descriptor`, whichever model it holds.
    void unregisterModel(const moqit::ModelDescriptor &descriptor);
    std::shared_ptr<MoqTestModel> model(const moqit::ModelDescriptor &descriptor) const;

    // ---- a_moqme::Broker (publishers are ignored)
    void registerPublisher(const std::string                        &modelName,
                           std::shared_ptr<moqsdk::PublisherWrapper> publisher,
                           const moqsdk::PublisherSettings          &options) override;
    void unregisterPublisher(const std::string                        &modelName,
                             std::shared_ptr<moqsdk::PublisherWrapper> publisher) override;
    void unregisterModel(const std::string &modelName) override;
    a_moqme::TableSubscriptionManager *tableSubscriptionManager() override { return this; }
    moqsdk::ModelNameManager          *modelNameManager() override { return nullptr; }
    void                               stop() override {}

    // ---- a_moqme::TableSubscriptionManager
    int subscribe(tukx::SlotTableTransformer   *table,
                  const moqit::ModelDescriptor &descriptor,
                  const Names                  &fieldNames,
                  const Names                  &columnNames,
                  bool                          recapModel,
                  bool                          clearOnDisconnect,
                  const PropertiesCallback     &metadataCallback,
                  const PropertiesCallback     &subscriptionDataCallback) override;
    int subscribe(tukb::IndexedTable           *table,
                  const moqit::ModelDescriptor &descriptor,
                  const Names                  &fieldNames,
                  const Names                  &columnNames,
                  bool                          recapModel,
                  bool                          clearOnDisconnect,
                  const PropertiesCallback     &metadataCallback,
                  const PropertiesCallback     &subscriptionDataCallback) override;
    int resubscribe(tukx::SlotTableTransformer   *table,
                    const moqit::ModelDescriptor &descriptor,
                    const Names                  &fieldNames,
                    const Names                  &columnNames,
                    bool                          recapModel,
                    bool                          clearOnDisconnect) override;
    int resubscribe(tukb::IndexedTable           *table,
                    const moqit::ModelDescriptor &descriptor,
                    const Names                  &fieldNames,
                    const Names                  &columnNames,
                    bool                          recapModel,
                    bool                          clearOnDisconnect) override;
    int unsubscribe(tukx::SlotTableTransformer *table) override;
    int unsubscribe(tukb::IndexedTable *table) override;

    // The model `table` is subscribed to, or null.
    const MoqTestModel *subscribedModel(const void *table) const;

  private:
    typedef std::unordered_map<moqit::ModelDescriptor,
                               std::shared_ptr<MoqTestModel>,
                               moqit::ModelDescriptor::Hash>
        Models;
    typedef std::unordered_map<const void *, std::shared_ptr<MoqTestModel>> Subscriptions;

    template <class TABLE>
    int doSubscribe(Subscriptions                *map,
                    TABLE                        *table,
                    const moqit::ModelDescriptor &descriptor,
                    const Names                  &fieldNames,
                    const Names                  &columnNames,
                    bool                          recapModel,
                    bool                          clearOnDisconnect);
    template <class TABLE>
    int doResubscribe(Subscriptions                *map,
                      TABLE                        *table,
                      const moqit::ModelDescriptor &descriptor,
                      const Names                  &fieldNames,
                      const Names                  &columnNames,
                      bool                          recapModel,
                      bool                          clearOnDisconnect);
    template <class TABLE>
    int doUnsubscribe(Subscriptions *map, TABLE *table);

    kyrma::Allocator *d_allocator_p;
    Models            d_models;
    Subscriptions     d_slotSubscriptions;
    Subscriptions     d_indexedSubscriptions;
};

}  // namespace mejmoq

#endif
