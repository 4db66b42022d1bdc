/*
 * Checks that the script class reports its native handle unchanged and that garbage collection,
 * not the end of a native pointer, destroys the icon. Each test hands a new icon to a script
 * object, which owns it from then on, and publishes that object as the global `icon`. The second
 * test follows the count of live icons.
 */
#include <vusa_icon.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <wingdi_icon.h>
#include <winuser_desktop.h>

#include <kyrma_managedptr.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

HICON newIcon()
{
    // Not shared: every load is an icon of its own that DestroyIcon ends.
    return static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(IDI_APPLICATION_ID),
                                         IMAGE_ICON, 0, 0, 0));
}

TEST(IconTest, HandleIsTheIconAndStable)
{
    gaxm::ScriptEnvironmentTestUtil env;
    const HICON icon = newIcon();
    ASSERT_NE(nullptr, icon);
    kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
        &env.engine(),
        kyrma::ManagedPtrUtil::make<vusa::Icon>(nullptr, &env.engine(), icon, nullptr));
    env.setGlobal("icon", object.get());
    const std::string expected =
        std::to_string(reinterpret_cast<std::uintptr_t>(icon));
    EXPECT_EQ(expected, env.evaluate("icon.handle()"));
    EXPECT_EQ("true", env.evaluate("var h = icon.handle(); "
                                   "icon.handle() === h && icon.handle() === h"));
    // A call on something that is not an icon fails in the binding layer.
    const std::string wrongThis = env.evaluate("icon.handle.call({})");
    EXPECT_NE(std::string::npos,
              wrongThis.find("expected 'vusa::Icon', but received 'bad 'this' argument'"))
        << wrongThis;
}

TEST(IconTest, CollectionDestroysTheIconOnly)
{
    gaxm::ScriptEnvironmentTestUtil env;
    // Other icons may be alive already, so every check is relative to this count.
    const int   before = wingdi::IconTestHook::liveCount();
    const HICON icon   = newIcon();
    ASSERT_EQ(before + 1, wingdi::IconTestHook::liveCount());
    {
        // The scope ends the native reference, leaving the script global as the only thing that
        // keeps the object reachable.
        kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
            &env.engine(),
            kyrma::ManagedPtrUtil::make<vusa::Icon>(nullptr, &env.engine(), icon, nullptr));
        env.setGlobal("icon", object.get());
    }
    env.collectGarbage();
    EXPECT_EQ(before + 1, wingdi::IconTestHook::liveCount());  // still reachable
    // Dropping the global makes the object collectable; the trailing 1 only gives the evaluation a
    // known answer.
    EXPECT_EQ("1", env.evaluate("icon = undefined; 1"));
    env.collectGarbage();
    EXPECT_EQ(before, wingdi::IconTestHook::liveCount());
    // Destroying a handle twice fails, which confirms that this very icon went.
    EXPECT_FALSE(DestroyIcon(icon));  // already gone
}

}  // namespace
