#ifndef INCLUDED_ZUKI_OBJECTFACTORY
#define INCLUDED_ZUKI_OBJECTFACTORY

// Creation of new script objects of a few registered classes by their
// run-time type name (`zuku::TypeNameUtil`): the application registers a
// creator per class at start-up (the script blob, the date with time zone,
// the stopwatch), and components that must hand a new object of such a
// class to a script ask the factory of their engine for one
// (`zuki::FactoryUtil::createShared`).
//
// Names compare exactly (case-sensitive).  Creating an unregistered name
// is outside the contract: it is logged ("ZUKI.OBJECTFACTORY", ERROR) and
// leaves the result empty.
//
// Requires: the engine outlives the factory.  Thread safety: the script
// thread only; not locked.
//
//   zuki::ObjectFactory factory(engine, allocator);
//   factory.registerFactory(zuku::TypeNameUtil::name<gaxa::Blob>(), makeBlob);
//   factory.create(&object, context, zuku::TypeNameUtil::name<gaxa::Blob>());

#include <kyrma_managedptr.h>

#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kyrma {
class Allocator;
}
namespace zukp {
class Engine;
class ScriptObject;
}
namespace zukt {
class CallContext;
}

namespace zuki {

class ObjectFactory {
  public:
    // (creation argument) -> a new script object, or empty.
    typedef std::function<kyrma::ManagedPtr<zukp::ScriptObject>(
        zukt::CallContext *)>
        Creator;

    // A factory of `engine` without creators; memory from the allocator
    // tagged "d_factories" of `basicAllocator` (null: the default) when
    // tagged allocation is on, else from `basicAllocator`.
    explicit ObjectFactory(zukp::Engine     *engine,
                           kyrma::Allocator *basicAllocator = nullptr);

    ObjectFactory(const ObjectFactory &)            = delete;
    ObjectFactory &operator=(const ObjectFactory &) = delete;

    ~ObjectFactory();

    // Stores `creator` under `typeName`, replacing an earlier one.
    void registerFactory(std::string_view typeName, const Creator &creator);

    // Whether a creator is registered under `typeName`.
    bool hasFactory(std::string_view typeName) const;

    // Loads `*result` with what the creator of `typeName` makes from
    // `argument` (passed through unchanged).  Requires `hasFactory`.
    void create(kyrma::ManagedPtr<zukp::ScriptObject> *result,
                zukt::CallContext                     *argument,
                std::string_view                       typeName) const;

    zukp::Engine     *engine() const { return d_engine_p; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    struct NameHash {
        typedef void is_transparent;
        std::size_t operator()(std::string_view name) const
        {
            return std::hash<std::string_view>()(name);
        }
    };

    typedef std::pmr::unordered_map<std::pmr::string,
                                    Creator,
                                    NameHash,
                                    std::equal_to<> >
        FactoryMap;

    zukp::Engine     *d_engine_p;
    kyrma::Allocator *d_allocator_p;
    FactoryMap        d_factories;
};

}  // namespace zuki

#endif
