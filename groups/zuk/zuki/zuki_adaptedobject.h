#ifndef INCLUDED_ZUKI_ADAPTEDOBJECT
#define INCLUDED_ZUKI_ADAPTEDOBJECT

// The base of every script class written as an adapter: a class that
// exposes one native interface to scripts through a hand-written
// blueprint, and that can be disposed before the collector frees it.
// `AdaptedObject<ADAPTER, INTERFACE, BASE>` comes in two forms:
// - self form (INTERFACE is ADAPTER): the adapter is the native object;
//   bases `zukp::Disposable`, then BASE;
// - holding form (any other INTERFACE): the adapter holds the native
//   interface object (`setNative`); bases BASE, then `zukp::Disposable`.
// BASE is `zukp::GarbageCollectable` or a class derived from it.
//
// Disposal (`dispose`) acts once: it marks the object disposed, removes it
// from the registry given at construction (if any) and, in the holding
// form, releases the native object; the collection of the script wrapper
// disposes too.  The engine, not the registry, destroys the object; until
// then every method call through `resolveThis` fails with DISPOSED_OBJECT
// ("The object has already been garbage collected.") before the method
// runs.  Destroying an object never disposed releases the native object
// without telling the registry.
//
// Requires: ADAPTER derives from this class; script thread only.
//
//   class Timer : public zuki::AdaptedObject<Timer, Timer> { ... };
//   blueprint->addMethod("start", Timer::bindMethod(&Timer::start));
//   kyrma::ManagedPtr<zukp::ScriptObject> o = zuki::FactoryUtil::create(
//                          engine, kyrma::ManagedPtrUtil::make<Timer>(a, e));

#include <zukp_disposable.h>
#include <zukp_disposablesregistry.h>
#include <zukp_garbagecollectable.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zukt_nativefunction.h>
#include <zuku_callutil.h>
#include <zuku_castcache.h>
#include <zuku_typenameutil.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <functional>
#include <type_traits>
#include <utility>

namespace kyrma {
class Allocator;
}
namespace zukp {
class Engine;
}
// Each adapter describes its class to the engine with a static
// `blueprint(zukt::Blueprint *)`, which `zuki::FactoryUtil` calls.
namespace zukt {
class Blueprint;
}

namespace zuki {

template <class BASE>
class AdaptedObject_SelfBases : public zukp::Disposable, public BASE {
};

template <class BASE>
class AdaptedObject_HoldingBases : public BASE, public zukp::Disposable {
};

template <class ADAPTER, class INTERFACE,
          class BASE = zukp::GarbageCollectable>
class AdaptedObject
: public std::conditional_t<std::is_same_v<ADAPTER, INTERFACE>,
                            AdaptedObject_SelfBases<BASE>,
                            AdaptedObject_HoldingBases<BASE>> {
  public:
    // Whether the adapter is its own native interface.
    static constexpr bool k_SELF_FORM = std::is_same_v<ADAPTER, INTERFACE>;

    // What the class binds its members on.
    typedef std::conditional_t<k_SELF_FORM, ADAPTER, INTERFACE> Native;

    // An adapted object for `engine`, registered with `registry` (null:
    // none), memory from `basicAllocator` (null: the default).
    AdaptedObject(zukp::Engine              *engine,
                  zukp::DisposablesRegistry *registry       = nullptr,
                  kyrma::Allocator          *basicAllocator = nullptr)
    : d_engine_p(engine)
    , d_disposed(false)
    , d_registry_p(registry)
    , d_scriptObject_p(nullptr)
    , d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
    {
        if (d_registry_p) {
            d_registry_p->add(this);
        }
    }

    AdaptedObject(const AdaptedObject &)            = delete;
    AdaptedObject &operator=(const AdaptedObject &) = delete;

    // Holding form: releases the native object still held.
    ~AdaptedObject() override = default;

    // Holding form: replaces the native object (the old one released
    // first; the same object again does nothing).
    template <class OTHER>
    void setNative(kyrma::ManagedPtr<OTHER> native)
    {
        static_assert(!k_SELF_FORM, "the self form holds no native object");
        if (native.get() == d_native.get()) {
            native.release();
            return;
        }
        d_native.reset();
        d_native = std::move(native);
    }

    // Marks the object disposed, removes it from its registry and releases
    // the native object; only the first call acts.
    void dispose() override
    {
        if (d_disposed) {
            return;
        }
        d_disposed = true;
        if (d_registry_p) {
            d_registry_p->remove(this);
        }
        if constexpr (!k_SELF_FORM) {
            d_native.reset();
        }
    }

    // For pooled adapters handed out again: clears the disposed mark and
    // enters the object in its registry again.  Nothing when the object is
    // not disposed.
    void reuse()
    {
        if (!d_disposed) {
            return;
        }
        d_disposed = false;
        if (d_registry_p) {
            d_registry_p->add(this);
        }
    }

    // ---- zukp::GarbageCollectable

    // Keeps no script object (classes that do override this).
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}

    void setScriptObject(zukp::ScriptObject *scriptObject) override
    {
        d_scriptObject_p = scriptObject;
    }

    void scriptObjectCollected() override { dispose(); }

    // ---- 'this' resolution

    // The native object of the script object `object`: null when there is
    // none, it hosts nothing or something of another class; null with
    // DISPOSED_OBJECT stored in `context` when the adapter is disposed;
    // else the adapter itself (self form) or its native object.
    static Native *resolveThis(zukt::CallContext  *context,
                               zukp::ScriptObject *object)
    {
        if (!object) {
            return nullptr;
        }
        ADAPTER *adapter =
            zuku::CastCache::cast<ADAPTER>(object->hostedObject());
        if (!adapter) {
            return nullptr;
        }
        if (adapter->isDisposed()) {
            context->setDisposedError();
            return nullptr;
        }
        if constexpr (k_SELF_FORM) {
            return adapter;
        }
        else {
            return adapter->native();
        }
    }

    // A native function calling `member` (of `Native`) on the resolved
    // native object with the converted arguments (the full path of
    // `zuku::CallUtil::invokeMethodMember`); the bad-'this' error names
    // ADAPTER's type name.
    template <class MEMBER>
    static zukt::NativeFunction bindMethod(MEMBER member)
    {
        return [member](zukp::ScriptObject   *self,
                        zukt::CallContext    *context,
                        const zukt::CallArgs &arguments) {
            return zuku::CallUtil::invokeMethodMember(
                &AdaptedObject::resolveThis,
                zuku::TypeNameUtil::name<ADAPTER>(), member, self, context,
                arguments);
        };
    }

    // The adapter itself behind `object`, for members the adapter adds to
    // its native interface: null for none or another class, null with
    // DISPOSED_OBJECT stored in `context` once disposed.
    static ADAPTER *resolveAdapter(zukt::CallContext  *context,
                                   zukp::ScriptObject *object)
    {
        ADAPTER *adapter =
            object ? zuku::CastCache::cast<ADAPTER>(object->hostedObject())
                   : nullptr;
        if (adapter && adapter->isDisposed()) {
            context->setDisposedError();
            return nullptr;
        }
        return adapter;
    }

    // `bindMethod` for a member of ADAPTER itself.
    template <class MEMBER>
    static zukt::NativeFunction bindAdapterMethod(MEMBER member)
    {
        return [member](zukp::ScriptObject   *self,
                        zukt::CallContext    *context,
                        const zukt::CallArgs &arguments) {
            return zuku::CallUtil::invokeMethodMember(
                &AdaptedObject::resolveAdapter,
                zuku::TypeNameUtil::name<ADAPTER>(), member, self, context,
                arguments);
        };
    }

    // A property getter calling `member` of ADAPTER without arguments (the
    // invoker's path and result wrapping, as for a method).
    template <class MEMBER>
    static std::function<kemd::Datum(zukp::ScriptObject *, zukt::CallContext *)>
    bindAdapterGetter(MEMBER member)
    {
        return [member](zukp::ScriptObject *self, zukt::CallContext *context) {
            return zuku::CallUtil::invokeMethodMember(
                &AdaptedObject::resolveAdapter,
                zuku::TypeNameUtil::name<ADAPTER>(), member, self, context,
                zukt::CallArgs());
        };
    }

    // ---- accessors

    bool                isDisposed() const { return d_disposed; }
    zukp::Engine       *engine() const { return d_engine_p; }
    zukp::ScriptObject *scriptObject() const { return d_scriptObject_p; }
    kyrma::Allocator   *allocator() const { return d_allocator_p; }
    zukp::DisposablesRegistry *registry() const { return d_registry_p; }

    // Holding form: the native object, or null.
    INTERFACE *native() const
    {
        static_assert(!k_SELF_FORM, "the self form holds no native object");
        return d_native.get();
    }

  private:
    struct NoNative {
    };

    zukp::Engine                 *d_engine_p;
    bool                          d_disposed;
    std::conditional_t<k_SELF_FORM, NoNative, kyrma::ManagedPtr<INTERFACE>>
                                  d_native;
    zukp::DisposablesRegistry    *d_registry_p;
    zukp::ScriptObject           *d_scriptObject_p;
    kyrma::Allocator             *d_allocator_p;
};

}  // namespace zuki

#endif
