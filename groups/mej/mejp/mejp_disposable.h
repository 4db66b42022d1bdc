#ifndef INCLUDED_MEJP_DISPOSABLE
#define INCLUDED_MEJP_DISPOSABLE

// A data-layer object that must be disposed together with its data-model
// context (`mejp::DisposableContext`): the context calls `dispose` on every
// object still registered when the context itself is disposed.
//
// Requires of implementations: `dispose` may unregister the object from
// its context.  Thread safety: the script thread.
//
//   class Feed : public mejp::Disposable {
//       void dispose() override { d_context_p->unregisterDisposable(this); stop(); }
//   };

namespace mejp {

class Disposable {
  public:
    virtual ~Disposable();

    virtual void dispose() = 0;
};

}  // namespace mejp

#endif
