#ifndef INCLUDED_MOQIP_PUBLISHERREGISTRY
#define INCLUDED_MOQIP_PUBLISHERREGISTRY

// The protocol through which publishers say which model names they serve.
// A pattern is a model name, a name ending in "*" right after a '.' or ':'
// (every longer name that begins with the part before the '*'), or "*"
// alone (every non-empty name).  Each (publisher, pattern) registration
// carries its `moqip::PublisherProperties`.  Results: 0 on success, other
// values as the implementation documents.
//
// Thread safety: called from the engine's and the routers' threads;
// implementations lock internally.
//
//   registry->registerPublisher(this, moxu::Symbol("prices.*"), properties);
//   ...
//   registry->unregisterPublisherFromAll(this);

#include <moqip_publisherproperties.h>

#include <moxu_symbol.h>

#include <cstdint>

namespace moqip {

class Publisher2;

class PublisherRegistry {
  public:
    virtual ~PublisherRegistry();

    // Registers `publisher` for `pattern` with `properties`.
    virtual std::int32_t registerPublisher(Publisher2                *publisher,
                                           const moxu::Symbol        &pattern,
                                           const PublisherProperties &properties) = 0;

    // Changes the registration of `publisher` for `pattern` (an empty
    // pattern: every registration of the publisher).
    virtual std::int32_t updatePublisher(Publisher2                *publisher,
                                         const moxu::Symbol        &pattern,
                                         const PublisherProperties &properties) = 0;

    // Removes the registration of `publisher` for `pattern`.
    virtual std::int32_t unregisterPublisher(Publisher2         *publisher,
                                             const moxu::Symbol &pattern) = 0;

    // Removes every registration of `publisher`.
    virtual void unregisterPublisherFromAll(Publisher2 *publisher) = 0;
};

}  // namespace moqip

#endif
