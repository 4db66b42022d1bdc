#ifndef INCLUDED_ZUKP_DISPOSABLE
#define INCLUDED_ZUKP_DISPOSABLE

// A native object whose useful life native code can end before the script
// garbage collector frees it.  Disposing releases what the object holds
// (its native resources); the object itself stays allocated until its
// owner (usually the engine, after collection) destroys it, and every
// script call on it in between fails with DISPOSED_OBJECT.  Disposables
// that belong to one owner are kept in a `zukp::DisposablesRegistry`, so
// the owner can dispose all of them at once.
//
// Requires of implementations: `dispose` may be called any number of times
// and acts only the first time.  Thread safety: the script thread.
//
//   class Channel : public zukp::Disposable {
//       void dispose() override { if (d_socket) { close(d_socket); d_socket = 0; } }
//   };

namespace zukp {

class Disposable {
  public:
    virtual ~Disposable();

    // Releases what the object holds; idempotent.
    virtual void dispose() = 0;
};

}  // namespace zukp

#endif
