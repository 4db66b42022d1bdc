#ifndef INCLUDED_MEJP_DISPOSABLECONTEXT
#define INCLUDED_MEJP_DISPOSABLECONTEXT

// The registration of objects that a data-model context disposes when it
// is disposed itself.  Registering twice keeps one entry; unregistering an
// object that is not registered changes nothing.
//
// Thread safety: the script thread.
//
//   context->registerDisposable(&feed);     // when the feed starts
//   context->unregisterDisposable(&feed);   // when it is disposed first

namespace mejp {

class Disposable;

class DisposableContext {
  public:
    virtual ~DisposableContext();

    virtual void registerDisposable(Disposable *disposable)   = 0;
    virtual void unregisterDisposable(Disposable *disposable) = 0;
};

}  // namespace mejp

#endif
