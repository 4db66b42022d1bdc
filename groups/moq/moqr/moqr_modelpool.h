#ifndef INCLUDED_MOQR_MODELPOOL
#define INCLUDED_MOQR_MODELPOOL

// The protocol through which routers obtain the shared models that fan a
// publisher's model out to subscribers: every router that has a subscriber
// for the same model of the same publisher gets the same `moqr::Model`.
// Each `getModel` is matched by one `releaseModel`; the model goes back to
// its pool with the last release.
//
// Thread safety: both operations from any router's worker at once.
//
//   moqr::Model *m = pool->getModel({publisher, modelId}, descriptor, 0);
//   ...
//   pool->releaseModel(m);

#include <moqit_modeldescriptor.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace moqip { class Publisher2; }

namespace moqr {

class Model;

// A model of one publisher: equal when both members are.
struct ModelKey {
    moqip::Publisher2 *publisher = nullptr;
    std::uint32_t      modelId   = 0;

    bool operator==(const ModelKey &) const = default;
};

// The model id plus the hash of the publisher pointer.
struct ModelKeyHash {
    std::size_t operator()(const ModelKey &key) const
    {
        return static_cast<std::size_t>(key.modelId)
             + std::hash<const void *>()(key.publisher);
    }
};

class ModelPool {
  public:
    virtual ~ModelPool();

    // The shared model of `key`, created (with `descriptor`'s name and
    // parameters and `initialValue`) when nobody holds it; never null.
    virtual Model *getModel(const ModelKey              &key,
                            const moqit::ModelDescriptor &descriptor,
                            std::int64_t                  initialValue) = 0;

    // Drops one reference to `model`; the last one returns it to its pool.
    // A model the pool does not hold is ignored.
    virtual void releaseModel(Model *model) = 0;
};

}  // namespace moqr

#endif
