/*
 * Makes and counts plain environments for tests, and can place the factory itself in a script
 * engine, where the caller keeps a raw pointer to it and may pass a flag that reports its
 * destruction.
 */
#include <mejx_testenvironmentfactory.h>

#include <tuzz_lumoenvironment.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>

#include <utility>

namespace mejx {

TestEnvironmentFactory::TestEnvironmentFactory(bool *destroyed)
: d_destroyed_p(destroyed)
{
}

TestEnvironmentFactory::~TestEnvironmentFactory()
{
    // The flag is written through a raw pointer, so the caller's bool must outlive the factory.
    if (d_destroyed_p) {
        *d_destroyed_p = true;
    }
}

void TestEnvironmentFactory::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("EnvironmentFactory");
}

kyrma::ManagedPtr<zukp::ScriptObject> TestEnvironmentFactory::host(
    zukp::Engine            *engine,
    TestEnvironmentFactory **factory,
    bool                    *destroyed)
{
    kyrma::ManagedPtr<TestEnvironmentFactory> native =
        kyrma::ManagedPtrUtil::make<TestEnvironmentFactory>(nullptr, destroyed);
    *factory = native.get();
    // The move empties `native`, which is why `*factory` is set first.
    return zuki::FactoryUtil::create(engine, std::move(native));
}

kyrma::ManagedPtr<tuzz::LumoEnvironment> TestEnvironmentFactory::createEnvironment(
    kyrma::Allocator *allocator)
{
    ++d_made;
    return kyrma::ManagedPtrUtil::make<tuzz::LumoEnvironment>(
        allocator, tuzz::LumoEnvironment::Config(), nullptr, allocator);
}

}  // namespace mejx
