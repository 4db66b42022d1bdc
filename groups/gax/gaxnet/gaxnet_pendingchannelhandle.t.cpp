// The pending channel handle on its own: what it keeps alive, what dispose
// releases (the native operation included), and its two script methods.
// Its part in listen and connect is the channel factory's tests.

#include <gaxnet_pendingchannelhandle.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <kyrma_sharedptrutil.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

namespace {

class PendingChannelHandleTest : public ::testing::Test {
  protected:
    PendingChannelHandleTest()
    {
        // `keep(callback, data)` makes the handle the test looks at.
        d_env.kernel().addFunction(
            "keep", [this](zukp::ScriptObject *, zukt::CallContext *,
                           const zukt::CallArgs &arguments) {
                d_handle = std::make_shared<gaxnet::PendingChannelHandle>(
                    &d_env.engine(), &d_registry,
                    zuku::DatumUtil::scriptObject(arguments[0]), arguments[1]);
                d_object = zuki::FactoryUtil::create(
                    &d_env.engine(),
                    kyrma::SharedPtrUtil::toManaged(d_handle, nullptr));
                return zuku::DatumUtil::createScriptObject(d_object.get());
            });
    }

    ~PendingChannelHandleTest() override { d_registry.dispose(); }

    std::string run(const std::string &source)
    {
        return d_env.evaluate(source);
    }

    std::vector<zukp::ScriptObject *> references()
    {
        std::pmr::vector<zukp::ScriptObject *> found;
        d_handle->getReferences(&found);
        return {found.begin(), found.end()};
    }

    gaxm::ScriptEnvironmentTestUtil                   d_env;
    zuki::SimpleDisposablesRegistry                   d_registry;
    std::shared_ptr<gaxnet::PendingChannelHandle>     d_handle;
    kyrma::ManagedPtr<zukp::ScriptObject>             d_object;
};

TEST_F(PendingChannelHandleTest, KeepsCallbackAndUserDataUntilDisposed)
{
    EXPECT_EQ("dispose,isDisposed false",
              run("var h = kernel.keep(function () {}, [{a: 1}, 'x', [2]]);"
                  "Object.getOwnPropertyNames(Object.getPrototypeOf(h))"
                  ".filter(n => n !== 'constructor').sort().join() + ' ' +"
                  "h.isDisposed()"));
    EXPECT_EQ(1, d_registry.numRegistered());
    // The callback and the array (what the array holds lives through it).
    EXPECT_EQ(2u, references().size());
    EXPECT_NE(nullptr, d_handle->callback());
    EXPECT_TRUE(zuku::DatumUtil::isScriptObject(d_handle->userData()));

    // The native operation ends with the first dispose.
    int closed = 0;
    *d_handle->operationSlot() =
        std::shared_ptr<int>(new int(7), [&closed](int *value) {
            ++closed;
            delete value;
        });
    EXPECT_EQ("null null true",
              run("[h.dispose(), h.dispose(), h.isDisposed()]"
                  ".map(String).join(' ')"));
    EXPECT_EQ(1, closed);
    EXPECT_FALSE(*d_handle->operationSlot());
    EXPECT_TRUE(references().empty());
    EXPECT_EQ(nullptr, d_handle->callback());
    EXPECT_EQ(kemd::Datum::e_NIL, d_handle->userData().type());
    EXPECT_EQ(0, d_registry.numRegistered());
}

TEST_F(PendingChannelHandleTest, UserDataIsTheVeryValueGiven)
{
    run("var data = {n: 1}; var h = kernel.keep(function () {}, data);");
    // The same object: a change the script makes later shows through.
    d_env.setGlobal("back", zuku::DatumUtil::scriptObject(
                                d_handle->userData()));
    EXPECT_EQ("true 2", run("data.n = 2; (back === data) + ' ' + back.n"));
    d_env.collectGarbage();  // held while the handle lives
    EXPECT_EQ("2", run("String(back.n)"));
}

TEST_F(PendingChannelHandleTest, RegistryDisposesTheHandle)
{
    run("var h = kernel.keep(function () {}, 'text');");
    EXPECT_EQ("text", std::string(d_handle->userData().theString()));
    d_registry.dispose();
    EXPECT_EQ("true", run("String(h.isDisposed())"));
    EXPECT_TRUE(references().empty());
}

}  // close unnamed namespace
