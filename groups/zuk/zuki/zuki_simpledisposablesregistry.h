#ifndef INCLUDED_ZUKI_SIMPLEDISPOSABLESREGISTRY
#define INCLUDED_ZUKI_SIMPLEDISPOSABLESREGISTRY

// The disposables registry of a script module or a channel factory: a set
// of the disposable objects that belong to the owner.  Disposing the
// registry disposes every object registered since its last disposal; the
// registry stays usable and may be disposed any number of times.  It does
// not own the objects: an object leaves the set by `remove` (its own
// disposal calls it) or by the registry's disposal.
//
// Disposing first moves the whole set aside, so an object that removes
// itself while being disposed finds the set empty, and an object
// registered during the walk waits for the next disposal.
//
// Thread safety: the script thread only.
//
//   zuki::SimpleDisposablesRegistry registry(allocator);
//   registry.add(&channel);
//   registry.dispose();   // channel.dispose(), which removes it again

#include <zukp_disposable.h>
#include <zukp_disposablesregistry.h>

#include <memory_resource>
#include <unordered_set>

namespace kyrma {
class Allocator;
}

namespace zuki {

class SimpleDisposablesRegistry : public zukp::Disposable,
                                  public zukp::DisposablesRegistry {
  public:
    // An empty registry over `basicAllocator` (null: the default).
    explicit SimpleDisposablesRegistry(
                                  kyrma::Allocator *basicAllocator = nullptr);
    SimpleDisposablesRegistry(const SimpleDisposablesRegistry &) = delete;
    SimpleDisposablesRegistry &operator=(const SimpleDisposablesRegistry &)
                                                                    = delete;

    // Disposes the objects still registered, then frees the set.
    ~SimpleDisposablesRegistry() override;

    // Registers `object` (once, however often it is added).
    void add(zukp::Disposable *object) override;

    // Forgets `object`; an object not registered is ignored.
    void remove(zukp::Disposable *object) override;

    // Disposes every registered object and forgets them.
    void dispose() override;

    // The number of registered objects.
    int numRegistered() const { return int(d_disposables.size()); }

  private:
    typedef std::pmr::unordered_set<zukp::Disposable *> Set;

    Set d_disposables;
};

}  // namespace zuki

#endif
