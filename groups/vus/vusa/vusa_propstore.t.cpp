/*
 * Drives the property store from script code and checks the results against the window's
 * properties, which a test hook reads without going through the script. The fixture creates a real
 * window, publish wraps a store for it as a script global, and run evaluates an expression and
 * returns its text. A log observer collects what the constructor reports when no store can be had.
 * The function lookup and the hook's state are shared by the whole process, so each test sets them
 * up afresh and TearDown puts them back.
 */
#include <vusa_propstore.h>

#include <vusm_dwmapiutil.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukt_conversionexception.h>
#include <zukt_errorcode.h>
#include <zuku_reader.h>

#include <kemd_datummapbuilder.h>
#include <kemma_localsequentialallocator.h>
#include <zukp_scriptobject.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_managedptr.h>

#include <wincom_windowpropertystore.h>
#include <winbase_module.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

kivl_LoggerManagerConfiguration propstoreLogEverything()
{
    kivl_LoggerManagerConfiguration c;
    c.setDefaultThresholdLevels(0, 255, 0, 0);
    return c;
}

// The shell's lookup without `SHGetPropertyStoreForWindow`.
FARPROC withoutPropertyStores(HMODULE module, LPCSTR name)
{
    // Only this one name is hidden, with the error code GetProcAddress gives for a missing export;
    // other lookups go through unchanged.
    if (std::strcmp(name, "SHGetPropertyStoreForWindow") == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return GetProcAddress(module, name);
}

// Script source that is spliced into the calls. It names the same property as PKEY_Title, which is
// why stored() can check what these calls wrote.
const char k_KEY[] = "{fmtid: '{F29F85E0-4FF9-1068-AB91-08002B27B3D9}', pid: 2}";

// A window and its store, made by `publish` as the script global "store".
class PropertyStoreTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::ostringstream ignored;
        vusm::DwmApiUtil::initialize(ignored);
        wincom::WindowPropertyStoreTestHook::reset();
        WNDCLASSW wc     = {};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"vusa-PropertyStoreTest";
        RegisterClassW(&wc);
        d_window = CreateWindowExW(0, u"vusa-PropertyStoreTest", u"", 0, 0, 0, 1, 1, nullptr,
                                   nullptr, nullptr, nullptr);
    }

    void TearDown() override
    {
        // The order matters: the global and d_store both hold the script object, so both must go
        // before the collection can destroy the PropertyStore. That releases the shell's store
        // while the window still exists and before the hook is reset.
        d_env.setGlobal("store", nullptr);
        d_store.reset();
        d_env.collectGarbage();
        DestroyWindow(d_window);
        UnregisterClassW(u"vusa-PropertyStoreTest", nullptr);
        wincom::WindowPropertyStoreTestHook::reset();
        // Undoes a replaced lookup; initialize must follow, because the functions are looked up
        // there and not at each call.
        vusm::DwmApiUtil::setProcAddressFunction(nullptr);
        std::ostringstream ignored;
        vusm::DwmApiUtil::initialize(ignored);
    }

    void publish(HWND window)
    {
        // The script object takes over the new PropertyStore; d_store holds it until TearDown,
        // whatever happens to the global.
        d_store = zuki::FactoryUtil::create(
            &d_env.engine(),
            kyrma::ManagedPtrUtil::make<vusa::PropertyStore>(nullptr, &d_env.engine(), window));
        d_env.setGlobal("store", d_store.get());
    }

    std::string run(const std::string &source)
    {
        // String() makes null and booleans comparable as text, so the source must be an expression
        // and not a statement. For a script error only the first line is kept, which cuts off the
        // stack.
        const std::string text = d_env.evaluate("String(" + source + ")");
        return text.substr(0, text.find('\n'));
    }

    std::vector<std::string> errors() const
    {
        std::vector<std::string> found;
        for (int i = 0; i < d_observer.numPublications(); ++i) {
            const auto p = d_observer.publication(i);
            // Other components may log through the same manager, so only errors of the store's own
            // category count.
            if (p.category == "VUSA.Propstore" && p.severity == kivl_Severity::e_ERROR) {
                found.push_back(p.message);
            }
        }
        return found;
    }

    // The type and, for the numeric ones, the value stored for the title.
    std::string stored()
    {
        PROPVARIANT value;
        // Read straight from the window's store, so a fault in the write conversion cannot be
        // hidden by a matching one in the read conversion.
        wincom::WindowPropertyStoreTestHook::valueOf(&value, d_window, PKEY_Title);
        std::string text = std::to_string(value.vt);
        if (value.vt == VT_BOOL) {
            text += " " + std::to_string(value.boolVal);
        }
        else if (value.vt == VT_I4) {
            text += " " + std::to_string(value.lVal);
        }
        PropVariantClear(&value);
        return text;
    }

    // The observer comes before the manager, which takes its address; members are destroyed in
    // reverse order, so the manager is gone before the observer.
    kivl_TestObserver                     d_observer;
    kivl_LoggerManager                    d_manager{&d_observer, propstoreLogEverything()};
    gaxm::ScriptEnvironmentTestUtil       d_env;
    HWND                                  d_window = nullptr;
    kyrma::ManagedPtr<zukp::ScriptObject> d_store;
};

TEST_F(PropertyStoreTest, ValuesGoThroughThePropVariantConversions)
{
    publish(d_window);
    EXPECT_EQ("true", run("store.isValid()"));
    EXPECT_TRUE(errors().empty());

    // setValue returns nothing, which the script sees as null.
    EXPECT_EQ("null", run(std::string("store.setValue(") + k_KEY + ", true)"));
    // True is stored as VARIANT_TRUE, whose value is -1 and not 1.
    EXPECT_EQ(std::to_string(VT_BOOL) + " -1", stored());
    EXPECT_EQ("true", run(std::string("store.getValue(") + k_KEY + ")"));

    run(std::string("store.setValue(") + k_KEY + ", 7)");
    EXPECT_EQ(std::to_string(VT_I4) + " 7", stored());
    EXPECT_EQ("null", run(std::string("store.getValue(") + k_KEY + ")")) << "VT_I4 is not read";

    // The two bytes c3 a9 are one character in UTF-8, so this also covers text outside ASCII.
    run(std::string("store.setValue(") + k_KEY + ", 'caf\xc3\xa9')");
    EXPECT_EQ("caf\xc3\xa9", run(std::string("store.getValue(") + k_KEY + ")"));
    run(std::string("store.setValue(") + k_KEY + ", 2.5)");
    EXPECT_EQ("2.5", run(std::string("store.getValue(") + k_KEY + ")"));
    // An object has no PROPVARIANT form here: the write goes through as VT_EMPTY and replaces the
    // 2.5 stored before.
    run(std::string("store.setValue(") + k_KEY + ", {})");
    EXPECT_EQ(std::to_string(VT_EMPTY), stored());

    // The same fmtid with another pid is a separate property, which was never set.
    EXPECT_EQ("null", run("store.getValue({fmtid: '{F29F85E0-4FF9-1068-AB91-08002B27B3D9}', "
                          "pid: 3})"));
    const std::vector<std::string> journal = wincom::WindowPropertyStoreTestHook::journal();
    EXPECT_EQ(journal.end(), std::find(journal.begin(), journal.end(), "Commit"));
}

TEST_F(PropertyStoreTest, KeysAreChecked)
{
    publish(d_window);
    // The string '2' is not converted to a number, and the message still carries the path to the
    // bad member.
    EXPECT_EQ("error 1: Uncaught Error: Expected: int but received: string from "
              "arguments[0].pid",
              run("store.getValue({fmtid: '{F29F85E0-4FF9-1068-AB91-08002B27B3D9}', pid: '2'})"));
    EXPECT_EQ("error", run("store.setValue({fmtid: 5, pid: 2}, 1)").substr(0, 5));

    kemma::LocalSequentialAllocator<1024> arena;
    kemd::DatumMapBuilder                 builder(2, &arena);
    builder.pushBack("fmtid", kemd::Datum::createStringRef("{}", &arena));
    builder.pushBack("pid", kemd::Datum::createStringRef("2", &arena));
    const kemd::Datum key = builder.commit();
    PROPERTYKEY       read;
    try {
        // Called directly to see the exception's code. The pid is checked before the fmtid is
        // parsed, so the malformed "{}" plays no part.
        vusa::PropertyStore::readKey(&read, zuku::Reader(&arena, key));
        ADD_FAILURE() << "a string pid was read";
    }
    catch (const zukt::ConversionException &exception) {
        EXPECT_EQ(zukt::ErrorCode::e_UNEXPECTED_TYPE, exception.code());
        EXPECT_EQ("Expected: int but received: string", std::string(exception.message()));
    }
    EXPECT_EQ("error", run("store.getValue(7)").substr(0, 5));
    EXPECT_EQ(std::to_string(VT_EMPTY), stored()) << "nothing was set";
    // An fmtid that is no identifier names the zero set, silently.
    EXPECT_EQ("null", run("store.setValue({fmtid: 'nonsense', pid: 2}, true)"));
    // Spelling out the zero identifier with the same pid finds the value written under 'nonsense',
    // so both keys lead to one property.
    EXPECT_EQ("true", run("store.getValue({fmtid: '{00000000-0000-0000-0000-000000000000}', "
                          "pid: 2})"));
}

TEST_F(PropertyStoreTest, ANonWindowGivesAnInvalidStoreThatDoesNothing)
{
    // 80070578 is the HRESULT form of ERROR_INVALID_WINDOW_HANDLE (1400, hex 578).
    publish(reinterpret_cast<HWND>(std::intptr_t(0x115c)));
    EXPECT_EQ(std::vector<std::string>{"Failed to obtain IPropertyStore for HWND 115c; result: "
                                       "80070578\n"},
              errors());
    EXPECT_EQ("false", run("store.isValid()"));
    EXPECT_EQ("null", run(std::string("store.setValue(") + k_KEY + ", true)"));
    EXPECT_EQ("null", run(std::string("store.getValue(") + k_KEY + ")"));
    EXPECT_TRUE(wincom::WindowPropertyStoreTestHook::journal().empty());
}

TEST_F(PropertyStoreTest, WithoutTheShellFunctionTheStoreFailsAsEFail)
{
    // The replacement must be in place before initialize looks the functions up, and both must
    // come before publish constructs the store.
    vusm::DwmApiUtil::setProcAddressFunction(&withoutPropertyStores);
    std::ostringstream ignored;
    vusm::DwmApiUtil::initialize(ignored);
    publish(d_window);
    ASSERT_EQ(1u, errors().size());
    EXPECT_NE(std::string::npos, errors()[0].find("result: 80004005\n")) << errors()[0];
    EXPECT_EQ("false", run("store.isValid()"));
}

TEST_F(PropertyStoreTest, TheShellsFailureIsLoggedWithItsCode)
{
    // Armed before publish, since the lookup happens in the constructor. E_OUTOFMEMORY is 8007000e
    // and must reach the log unchanged.
    wincom::WindowPropertyStoreTestHook::failNext(E_OUTOFMEMORY);
    publish(d_window);
    ASSERT_EQ(1u, errors().size());
    EXPECT_NE(std::string::npos, errors()[0].find("result: 8007000e\n")) << errors()[0];
}

}  // namespace
