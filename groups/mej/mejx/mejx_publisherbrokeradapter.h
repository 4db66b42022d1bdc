#ifndef INCLUDED_MEJX_PUBLISHERBROKERADAPTER
#define INCLUDED_MEJX_PUBLISHERBROKERADAPTER

// The in-process data-model broker behind the script publisher's seams:
// `PublisherBrokerAdapter` serves `PublisherBroker` with an
// `a_moqme::Broker`, and `PublishingObserverFactory` makes
// `a_moqme::PublishingTableObserver`s for `PublisherObserverFactory`.
// `PublisherBrokerAdapter::install` points the seams at the broker
// registry (`a_moqme::BrokerUtil`) and at one process-wide factory.
//
// Thread safety: as the broker (script thread); `install` once, before
// the first script publisher.
//
//   mejx::PublisherBrokerAdapter::install();
//   mejx::PublisherBroker *broker = mejx::PublisherSeams::broker(options);

#include <mejx_publisherseams.h>

namespace a_moqme { class Broker; }

namespace mejx {

class PublisherBrokerAdapter : public PublisherBroker {
  public:
    // Over `broker` (not owned; outlives this).
    explicit PublisherBrokerAdapter(a_moqme::Broker *broker);

    // Installs the registry's brokers (each behind one adapter that lives
    // to the end of the process) and the observer factory in
    // `PublisherSeams`.
    static void install();

    void registerPublisher(const std::string                               &modelName,
                           const std::shared_ptr<moqsdk::PublisherWrapper> &wrapper,
                           const moqsdk::PublisherSettings                 &settings) override;
    void unregisterPublisher(const std::string                               &modelName,
                             const std::shared_ptr<moqsdk::PublisherWrapper> &wrapper) override;
    void removeName(const std::string &modelName) override;

    // Through the broker's model-name manager.
    void forciblyStopModel(const moqit::ModelDescriptor &model, bool flag) override;

    a_moqme::Broker *broker() const { return d_broker_p; }

  private:
    a_moqme::Broker *d_broker_p;
};

class PublishingObserverFactory : public PublisherObserverFactory {
  public:
    // The observers publish through the model's own buffers; the factory
    // argument is not used.
    kyrma::ManagedPtr<PublisherTableObserver> createLive(
                                  const std::shared_ptr<tukp::Table>   &table,
                                  const std::shared_ptr<moqsdk::Model> &model,
                                  std::string_view                      recordIdColumn,
                                  const PublisherFieldMap              &fieldMap,
                                  kuwb::BlobBufferFactory              *blobBufferFactory,
                                  kyrma::Allocator                     *allocator) override;

    kyrma::ManagedPtr<PublisherTableObserver> createRecap(
                                  const std::shared_ptr<tukp::Table>   &table,
                                  const std::shared_ptr<moqsdk::Model> &model,
                                  const PublisherRecapRange            &range,
                                  std::function<bool()>                 shouldContinue,
                                  std::string_view                      recordIdColumn,
                                  const PublisherFieldMap              &fieldMap,
                                  kuwb::BlobBufferFactory              *blobBufferFactory,
                                  kyrma::Allocator                     *allocator) override;
};

}  // namespace mejx

#endif
