#ifndef INCLUDED_MEJX_PUBLISHERSEAMS
#define INCLUDED_MEJX_PUBLISHERSEAMS

// The two services the script publisher needs from the in-process
// data-model broker, which lives in its own package: the broker itself
// (registration of model names, forced stops) and the publishing table
// observer that turns table events into data-model messages.  The broker
// package installs its implementations here; tests install fakes.
//
// Usage:
//   mejx::PublisherSeams::setBrokerProvider(
//       [](const a_moqme::BrokerOptions &o) { return registry.broker(o); });
//   mejx::PublisherSeams::setObserverFactory(&factory);

#include <a_moqme_brokeroptions.h>

#include <moqsdk_publisherwrapper.h>
#include <moqit_modeldescriptor.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kuwb { class BlobBufferFactory; }
namespace kyrma { class Allocator; }
namespace moqsdk { class Model; }
namespace tukp { class Table; }

namespace mejx {

// Field index of the SDK model -> name of the column that feeds it.
typedef std::map<std::int32_t, std::string> PublisherFieldMap;

// What the publisher asks of the broker.
class PublisherBroker {
  public:
    virtual ~PublisherBroker();

    // Keeps `wrapper` under `modelName` with the settings' priority (0 when
    // absent); registering again replaces the priority.
    virtual void registerPublisher(const std::string                               &modelName,
                                   const std::shared_ptr<moqsdk::PublisherWrapper> &wrapper,
                                   const moqsdk::PublisherSettings                 &settings) = 0;

    virtual void unregisterPublisher(const std::string                               &modelName,
                                     const std::shared_ptr<moqsdk::PublisherWrapper> &wrapper) = 0;

    // Removes the name with every wrapper registered under it.
    virtual void removeName(const std::string &modelName) = 0;

    // The model-name manager's forced stop of a model.
    virtual void forciblyStopModel(const moqit::ModelDescriptor &model, bool flag) = 0;
};

// A table observer that writes data-model messages.
class PublisherTableObserver {
  public:
    virtual ~PublisherTableObserver();

    // Replaces the mapping used by later updates (live form).
    virtual void setFieldMap(const PublisherFieldMap &fieldMap) = 0;

    // True once a recap observer has sent its last part.
    virtual bool isFinished() const = 0;
};

struct PublisherRecapRange {
    std::uint64_t beginSeqId = 0;
    std::uint64_t endSeqId   = ~std::uint64_t(0);
    std::uint32_t requestId  = 0;
};

class PublisherObserverFactory {
  public:
    virtual ~PublisherObserverFactory();

    virtual kyrma::ManagedPtr<PublisherTableObserver> createLive(
                                  const std::shared_ptr<tukp::Table>   &table,
                                  const std::shared_ptr<moqsdk::Model> &model,
                                  std::string_view                      recordIdColumn,
                                  const PublisherFieldMap              &fieldMap,
                                  kuwb::BlobBufferFactory              *blobBufferFactory,
                                  kyrma::Allocator                     *allocator) = 0;

    // `shouldContinue` is asked before every write while not finished.
    virtual kyrma::ManagedPtr<PublisherTableObserver> createRecap(
                                  const std::shared_ptr<tukp::Table>   &table,
                                  const std::shared_ptr<moqsdk::Model> &model,
                                  const PublisherRecapRange            &range,
                                  std::function<bool()>                 shouldContinue,
                                  std::string_view                      recordIdColumn,
                                  const PublisherFieldMap              &fieldMap,
                                  kuwb::BlobBufferFactory              *blobBufferFactory,
                                  kyrma::Allocator                     *allocator) = 0;
};

struct PublisherSeams {
    typedef std::function<PublisherBroker *(const a_moqme::BrokerOptions &)> BrokerProvider;

    // The broker for the options, made and started on first use; null when
    // no broker package is installed.
    static PublisherBroker *broker(const a_moqme::BrokerOptions &options);

    static PublisherObserverFactory *observerFactory();

    static void setBrokerProvider(BrokerProvider provider);
    static void setObserverFactory(PublisherObserverFactory *factory);
};

}  // namespace mejx

#endif
