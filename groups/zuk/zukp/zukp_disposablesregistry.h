#ifndef INCLUDED_ZUKP_DISPOSABLESREGISTRY
#define INCLUDED_ZUKP_DISPOSABLESREGISTRY

// The set of disposable objects that belong to one owner (a script module,
// a channel factory), so that the owner can dispose all of them when it
// ends.  The registry does not own the objects: it remembers them from
// `add` until `remove` (an object's own disposal removes it).
//
// Thread safety: the script thread.
//
//   zuki::SimpleDisposablesRegistry registry(allocator);
//   registry.add(&channel);   // channel.dispose() calls registry.remove(&channel)
//   registry.dispose();       // disposes what is still registered

namespace zukp {

class Disposable;

class DisposablesRegistry {
  public:
    virtual ~DisposablesRegistry();

    // Remembers `object` (not owned) until it is removed.
    virtual void add(Disposable *object) = 0;

    // Forgets `object`; an object not registered is ignored.
    virtual void remove(Disposable *object) = 0;
};

}  // namespace zukp

#endif
