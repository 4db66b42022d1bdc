#ifndef INCLUDED_ZUKI_OBJECTWRAPPER
#define INCLUDED_ZUKI_OBJECTWRAPPER

// A script-visible wrapper of a shared native object that has no adapter
// class of its own (a keyboard queue, a publishing context, a schema):
// scripts hold it and hand it back to native functions, which take it as a
// `zuki::ObjectWrapper<T> *` argument and reach the object.  Its blueprint
// carries only its name, "ObjectWrapper<" + the run-time type name of T +
// ">".
//
// Disposal drops the wrapper's reference to the object once (and removes
// it from its registry when one is set; none is set by the wrapper
// itself); the collection of the script wrapper disposes too.
//
// Thread safety: the script thread only.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> o = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<zuki::ObjectWrapper<Queue>>(
//                                    a, std::move(queue), a));

#include <zukp_disposable.h>
#include <zukp_disposablesregistry.h>
#include <zukp_garbagecollectable.h>
#include <zukt_blueprint.h>
#include <zuku_typenameutil.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <utility>

namespace zuki {

template <class TYPE>
class ObjectWrapper : public zukp::Disposable,
                      public zukp::GarbageCollectable {
  public:
    // Takes `object` over, the shared representation from
    // `basicAllocator` (null: the default).
    explicit ObjectWrapper(kyrma::ManagedPtr<TYPE> object,
                           kyrma::Allocator       *basicAllocator = nullptr)
    : d_registry_p(nullptr)
    {
        if (object) {
            std::pair<TYPE *, kyrma::ManagedPtrDeleter> released =
                                                            object.release();
            d_object = std::shared_ptr<TYPE>(
                released.first,
                released.second,
                std::pmr::polymorphic_allocator<TYPE>(
                    kyrma::DefaultAllocator::orDefault(basicAllocator)));
        }
    }

    ObjectWrapper(const ObjectWrapper &)            = delete;
    ObjectWrapper &operator=(const ObjectWrapper &) = delete;

    ~ObjectWrapper() override = default;

    // Drops the reference to the object (emptied first), once.
    void dispose() override
    {
        if (!d_object) {
            return;
        }
        std::shared_ptr<TYPE> object;
        object.swap(d_object);
        object.reset();
        if (d_registry_p) {
            d_registry_p->remove(this);
        }
    }

    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override { dispose(); }

    // The wrapped object; empty after disposal.
    const std::shared_ptr<TYPE> &object() const { return d_object; }

    // The blueprint of the wrapper class: its name only.
    static void blueprint(zukt::Blueprint *blueprint)
    {
        std::string name("ObjectWrapper<");
        name.append(zuku::TypeNameUtil::name<TYPE>());
        name.push_back('>');
        blueprint->setName(name);
    }

  private:
    std::shared_ptr<TYPE>      d_object;
    zukp::DisposablesRegistry *d_registry_p;
};

}  // namespace zuki

#endif
