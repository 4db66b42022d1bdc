#ifndef INCLUDED_MOQR_MODEL
#define INCLUDED_MOQR_MODEL

// The shared model that fans one publisher's model out to the subscribers
// of every router that asked for it.  The engine's model partitions create
// models through `EngineConfig::modelFactory` (the router package supplies
// the real one), set the fields below when a model is first obtained, and
// call `routeUpdate` / `routeRecap` on the partition's model worker under
// `mutex()`.  `reset` runs when the model goes back to its partition's pool.
//
// Thread safety: the fields are written under the partition's lock, the
// routing calls run under `mutex()`; the initial value is atomic.
//
//   class CountingModel : public moqr::Model {
//       int routeUpdate(const moqit::SubscriberData &) override { ++n; return 0; }
//       int routeRecap(const moqit::SubscriberData &) override { return 0; } };

#include <moqit_modeldescriptor.h>
#include <moxu_symbol.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kuwb { class BlobBufferFactory; }
namespace kyrma { class Allocator; }
namespace moqip { class Publisher2; }
namespace moqit { class SubscriberData; }

namespace moqr {

class RouterLogger;

// What every model of one partition shares.  The subscriber-info and
// recap-info pools belong to the model's own package: they travel as
// opaque pointers until it fills them in.
struct ModelConfig {
    void                    *subscriberDataPool = nullptr;
    void                    *subscriberInfoPool = nullptr;
    void                    *recapInfoPool      = nullptr;
    moqip::Publisher2       *engine             = nullptr;   // the engine as publisher
    RouterLogger            *routerLogger       = nullptr;
    kuwb::BlobBufferFactory *blobBufferFactory  = nullptr;
    void                    *blobHolder         = nullptr;
    void                    *modelExtension     = nullptr;
};

class Model {
  public:
    Model() = default;
    Model(const Model &)            = delete;
    Model &operator=(const Model &) = delete;
    virtual ~Model();

    // Fans an update out; 0 or an error code that the engine logs.
    virtual int routeUpdate(const moqit::SubscriberData &data) = 0;

    // Fans a recap out to the subscriptions that asked for it; 0 or an
    // error code.
    virtual int routeRecap(const moqit::SubscriberData &data) = 0;

    // Back to the state of a new model; overriders call this one too.
    virtual void reset();

    // Taken around `routeUpdate`, `routeRecap` and the last release.
    std::mutex &mutex() { return d_mutex; }

    // Set by the engine when the model is created.
    moqip::Publisher2         *publisher = nullptr;
    std::uint32_t              modelId   = 0;
    int                        instance  = 0;
    std::atomic<std::int64_t>  initialValue{0};
    moxu::Symbol               name;
    moqit::ModelDescriptor::Tags parameters;
    std::shared_ptr<void>      limiterHandle;
    std::shared_ptr<void>      observerObjects[2];
    std::shared_ptr<void>      extensionObject;

  private:
    std::mutex d_mutex;
};

// Makes one model for a partition with its configuration.
typedef std::function<std::unique_ptr<Model>(const ModelConfig &config,
                                             kyrma::Allocator  *allocator)>
    ModelFactory;

}  // namespace moqr

#endif
