#ifndef INCLUDED_MEJX_TESTENVIRONMENTFACTORY
#define INCLUDED_MEJX_TESTENVIRONMENTFACTORY

// A stand-in environment factory for the tests of the views that compile
// expressions: each environment it makes is a plain `tuzz::LumoEnvironment`
// (no holder), and it counts them.  It can be used as a plain object or be
// hosted by a script engine (`zuki::FactoryUtil::create`), which then owns
// it: its wrapper is its script object, and the flag given at
// construction tells a test that the engine destroyed it (the collector
// found the wrapper dead).
//
// Thread safety: the script thread.
//
//   bool                          destroyed = false;
//   mejx::TestEnvironmentFactory *factory   = nullptr;
//   kyrma::ManagedPtr<zukp::ScriptObject> held =
//       mejx::TestEnvironmentFactory::host(engine, &factory, &destroyed);
//   held.reset();   // from here only what references it keeps it alive

#include <mejgc_environmentfactory.h>

#include <zukp_garbagecollectable.h>

#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string_view>
#include <vector>

namespace zukp {
class Engine;
}
namespace zukt {
class Blueprint;
}

namespace mejx {

class TestEnvironmentFactory : public mejgc::EnvironmentFactory,
                               public zukp::GarbageCollectable {
  public:
    // `destroyed` (when not null) becomes true at destruction.
    explicit TestEnvironmentFactory(bool *destroyed = nullptr);
    TestEnvironmentFactory(const TestEnvironmentFactory &)            = delete;
    TestEnvironmentFactory &operator=(const TestEnvironmentFactory &) = delete;
    ~TestEnvironmentFactory() override;

    // The script class "EnvironmentFactory", without members.
    static void blueprint(zukt::Blueprint *blueprint);

    // A new factory hosted by `engine` (which owns it; `*factory` points
    // to it, `destroyed` as for the constructor), and the one strong
    // reference to its script object.  Call it inside a handle scope of
    // the caller's own, so that no local handle outlives the reference.
    static kyrma::ManagedPtr<zukp::ScriptObject> host(zukp::Engine            *engine,
                                                      TestEnvironmentFactory **factory,
                                                      bool *destroyed = nullptr);

    // How many environments it has made.
    int made() const { return d_made; }

    // ---- mejgc::EnvironmentFactory

    kyrma::ManagedPtr<tuzz::LumoEnvironment> createEnvironment(
                                        kyrma::Allocator *allocator) override;

    // ---- mejgc::Object

    void                detach() override {}
    int                 nodeId() const override { return 0; }
    std::string_view    kindName() const override { return "EnvironmentFactory"; }
    std::string_view    name() const override { return "env"; }
    kyrma::Allocator   *allocator() const override { return nullptr; }
    zukp::ScriptObject *scriptObject() const override { return d_scriptObject_p; }

    // ---- zukp::GarbageCollectable

    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *scriptObject) override
    {
        d_scriptObject_p = scriptObject;
    }
    void scriptObjectCollected() override { d_scriptObject_p = nullptr; }

  private:
    bool               *d_destroyed_p;
    zukp::ScriptObject *d_scriptObject_p = nullptr;
    int                 d_made           = 0;
};

}  // namespace mejx

#endif
