#ifndef INCLUDED_MEJP_TOKENPROVIDER
#define INCLUDED_MEJP_TOKENPROVIDER

// A provider of tokens at one interval: its receivers, in registration
// order, each get one token per tick while at least one is registered.
//
// The order of the virtual operations is binding: slot 0 the destructor,
// then `addReceiver`, `removeReceiver`.
//
// Thread safety: the script thread.
//
//   provider->addReceiver(&gate);
//   ...
//   provider->removeReceiver(&gate);

namespace mejp {

class TokenReceiver;

class TokenProvider {
  public:
    virtual ~TokenProvider();

    // Appends `receiver` (not owned).
    virtual void addReceiver(TokenReceiver *receiver) = 0;

    // Removes `receiver`; one that is not registered is ignored.
    virtual void removeReceiver(TokenReceiver *receiver) = 0;
};

}  // namespace mejp

#endif
