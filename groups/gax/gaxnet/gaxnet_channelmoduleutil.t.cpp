// The "channel" module's definition: one function over the application's
// services, whose factories belong to the module.

#include <gaxnet_channelmoduleutil.h>

#include <gaxm_scriptenvironmenttestutil.h>
#include <gaxt_module.h>

#include <zuki_simpledisposablesregistry.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Follows one factory through its life: created by script, registered with the module, then
// disposed with it while script still holds the object.
TEST(ChannelModuleUtilTest, DefinesCreateTcpChannelFactoryOnTheModule)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // Declared after the environment, so it is destroyed first, while the engine it refers to
    // still exists.
    gaxt::Module                    module(&env.engine());
    ASSERT_EQ(0, gaxnet::ChannelModuleUtil::defineModule(
                     &module, env.application().container()));
    ASSERT_EQ(1u, module.interfaces().size());
    EXPECT_EQ("createTcpChannelFactory",
              std::string(module.interfaces()[0].d_name));
    env.setGlobal("channel", module.scriptObject());
    // Storing the factory in a global keeps it reachable from script after the module is disposed,
    // which the last check depends on.
    EXPECT_EQ("function object",
              env.evaluate("typeof channel.createTcpChannelFactory + ' ' + "
                           "typeof (globalThis.f = "
                           "channel.createTcpChannelFactory())"));
    auto &registry = dynamic_cast<zuki::SimpleDisposablesRegistry &>(
        module.disposablesRegistry());
    EXPECT_EQ(1, registry.numRegistered());
    module.dispose();
    EXPECT_EQ(0, registry.numRegistered());
    // The script object outlives its native side, so the call must raise this error; an answer of
    // 'ok' would mean that listen still went through.
    EXPECT_EQ("The object has already been garbage collected.",
              env.evaluate("try { f.listen(function () {}, null, "
                           "'tcp://127.0.0.1:0'); 'ok' } catch (e) { e.message }"));
}

}  // close unnamed namespace
