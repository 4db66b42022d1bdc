/*
 * Connects the publisher seams to the in-process broker and its table observers. `install`
 * registers a provider that finds the broker for given options and returns the one adapter kept
 * for it, along with a factory for observers. Calls on an adapter are forwarded to its broker, and
 * the factory wraps each new observer so that callers see only the seam's interface.
 */
#include <mejx_publisherbrokeradapter.h>

#include <a_moqme_broker.h>
#include <a_moqme_publishingtableobserver.h>

#include <moqsdk_modelnamemanager.h>

#include <kyrma_managedptr.h>

#include <map>
#include <memory>
#include <string>

namespace mejx {

namespace {

// One published table's observer behind the seam.
class ObserverAdapter : public PublisherTableObserver {
  public:
    // Forwards whatever it is given, so the live and the recap argument lists share one wrapper
    // and the argument types select the observer's constructor.
    template <class... ARGS>
    explicit ObserverAdapter(ARGS &&...arguments)
    : d_observer(std::forward<ARGS>(arguments)...)
    {
    }

    void setFieldMap(const PublisherFieldMap &fieldMap) override
    {
        d_observer.setFields(fieldMap);
    }

    bool isFinished() const override
    {
        // Both conditions are needed: an observer that is not a recap never counts as finished,
        // however long it has been publishing.
        return d_observer.isRecap() && d_observer.isRecapComplete();
    }

  private:
    a_moqme::PublishingTableObserver d_observer;
};

}  // namespace

// The forwarding methods dereference the pointer without a check, so it must not be null. The
// provider in `install` keeps to this by returning before an adapter is made for a null broker.
PublisherBrokerAdapter::PublisherBrokerAdapter(a_moqme::Broker *broker)
: d_broker_p(broker)
{
}

void PublisherBrokerAdapter::install()
{
    // Static because the seams are handed its address, which must stay valid after `install`
    // returns.
    static PublishingObserverFactory factory;
    PublisherSeams::setObserverFactory(&factory);
    PublisherSeams::setBrokerProvider([](const a_moqme::BrokerOptions &options) -> PublisherBroker * {
        // Brokers live to the end of the process, and so do their adapters.
        static auto *adapters = new std::map<a_moqme::Broker *, PublisherBrokerAdapter>();
        a_moqme::Broker *broker = a_moqme::BrokerUtil::getOrCreateBroker(options);
        // A null broker is not entered in the map, so the next call with the same options asks the
        // registry again.
        if (!broker) {
            return nullptr;
        }
        // An adapter is constructed only for a broker not yet in the map; options that lead to the
        // same broker get the same adapter back. Map entries do not move when others are added, so
        // pointers returned earlier stay valid.
        return &adapters->try_emplace(broker, broker).first->second;
    });
}

void PublisherBrokerAdapter::registerPublisher(
                               const std::string                               &modelName,
                               const std::shared_ptr<moqsdk::PublisherWrapper> &wrapper,
                               const moqsdk::PublisherSettings                 &settings)
{
    d_broker_p->registerPublisher(modelName, wrapper, settings);
}

void PublisherBrokerAdapter::unregisterPublisher(
                               const std::string                               &modelName,
                               const std::shared_ptr<moqsdk::PublisherWrapper> &wrapper)
{
    d_broker_p->unregisterPublisher(modelName, wrapper);
}

void PublisherBrokerAdapter::removeName(const std::string &modelName)
{
    d_broker_p->unregisterModel(modelName);
}

void PublisherBrokerAdapter::forciblyStopModel(const moqit::ModelDescriptor &model, bool flag)
{
    // Without a name manager the request is dropped silently.
    if (moqsdk::ModelNameManager *manager = d_broker_p->modelNameManager()) {
        manager->forciblyStopModel(model, flag);
    }
}

kyrma::ManagedPtr<PublisherTableObserver>
PublishingObserverFactory::createLive(const std::shared_ptr<tukp::Table>   &table,
                                      const std::shared_ptr<moqsdk::Model> &model,
                                      std::string_view                      recordIdColumn,
                                      const PublisherFieldMap              &fieldMap,
                                      kuwb::BlobBufferFactory              *,
                                      kyrma::Allocator                     *allocator)
{
    // The column name is copied into a string of its own, so the observer does not rely on the
    // caller's view. The allocator is passed twice: first for the wrapper itself, last for the
    // observer inside it.
    return kyrma::ManagedPtrUtil::make<ObserverAdapter>(allocator, table, model,
                                                        std::string(recordIdColumn), fieldMap,
                                                        allocator);
}

kyrma::ManagedPtr<PublisherTableObserver>
PublishingObserverFactory::createRecap(const std::shared_ptr<tukp::Table>   &table,
                                       const std::shared_ptr<moqsdk::Model> &model,
                                       const PublisherRecapRange            &range,
                                       std::function<bool()>                 shouldContinue,
                                       std::string_view                      recordIdColumn,
                                       const PublisherFieldMap              &fieldMap,
                                       kuwb::BlobBufferFactory              *,
                                       kyrma::Allocator                     *allocator)
{
    // The range is unpacked into its begin, end and request id, which together with the callback
    // set this argument list apart from the live one.
    return kyrma::ManagedPtrUtil::make<ObserverAdapter>(
        allocator, table, model, range.beginSeqId, range.endSeqId, range.requestId,
        std::move(shouldContinue), std::string(recordIdColumn), fieldMap, allocator);
}

}  // namespace mejx
