#ifndef INCLUDED_VUSA_WIN32APITEST_T
#define INCLUDED_VUSA_WIN32APITEST_T

// The fixture of the Win32 adapter's method tests: one adapter as the
// script global "win32" (completions posted to a test dispatcher), script
// evaluation, direct calls of the bound entries with datum arguments
// ("<code> <message>" for a failure, else the printed result), and test
// windows of one registered class.

#include <vusa_win32apiadapter.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_engine.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <winuser_defproc.h>
#include <winuser_window.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vusa_win32apitest {

inline std::string printed(const kemd::Datum &value)
{
    std::ostringstream stream;
    value.print(stream, 0, -1);
    return stream.str();
}

class Win32ScriptTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        d_object = zuki::FactoryUtil::create(
            &d_env.engine(), kyrma::ManagedPtrUtil::make<vusa::Win32ApiAdapter>(
                                 nullptr, &d_env.engine(), &d_dispatcher, nullptr));
        ASSERT_TRUE(d_object);
        d_env.setGlobal("win32", d_object.get());
        vusa::Win32ApiAdapter::setUpBlueprint(&d_blueprint);
        WNDCLASSW wc{};
        wc.lpfnWndProc   = &DefWindowProcW;
        wc.lpszClassName = u"Win32ScriptTestWindow";
        RegisterClassW(&wc);
    }

    void TearDown() override
    {
        for (HWND window : d_windows) {
            DestroyWindow(window);
        }
    }

    std::string app(const std::string &source) { return d_env.evaluate(source); }

    std::string thrown(const std::string &source)
    {
        return app("try { " + source + "; 'no error' } catch (e) { e.message }");
    }

    // The datum of the JSON `text`, kept until the test ends.
    const kemd::Datum &json(const std::string &text)
    {
        d_values.emplace_back(new kemd::ManagedDatum());
        EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(d_values.back().get(), text)) << text;
        return d_values.back()->datum();
    }

    // A STRING datum of `text`, kept until the test ends.
    const kemd::Datum &str(const std::string &text)
    {
        d_values.emplace_back(new kemd::ManagedDatum());
        d_values.back()->adopt(kemd::Datum::copyString(text, d_values.back()->allocator()));
        return d_values.back()->datum();
    }

    std::string call(const char *name, const std::vector<kemd::Datum> &arguments = {})
    {
        const auto found = d_blueprint.entries().find(name);
        if (found == d_blueprint.entries().end()) {
            return "no entry";
        }
        kemma::LocalSequentialAllocator<4096> arena;
        zukt::CallContext                     context(&arena);
        const zukt::CallArgs args(arguments.data(), int(arguments.size()));
        const kemd::Datum    value = found->second.method()(d_object.get(), &context, args);
        if (context.hasError()) {
            const kemd::DatumError error = context.pendingError();
            return std::to_string(error.code()) + " " + std::string(error.message());
        }
        return printed(value);
    }

    static kemd::Datum integer(int value) { return kemd::Datum::createInteger(value); }
    static kemd::Datum handle(HWND window)
    {
        return kemd::Datum::createInteger(int(reinterpret_cast<std::intptr_t>(window)));
    }
    static std::string text(HWND window)
    {
        return std::to_string(int(reinterpret_cast<std::intptr_t>(window)));
    }

    // A visible top-level (or child of `parent`) test window.
    HWND makeWindow(const char16_t *title, HWND parent = nullptr, int x = 0, int y = 0,
                    int width = 100, int height = 100)
    {
        const DWORD style = (parent ? WS_CHILD : WS_OVERLAPPEDWINDOW) | WS_VISIBLE;
        HWND window = CreateWindowExW(0, u"Win32ScriptTestWindow", title, style, x, y, width,
                                      height, parent, nullptr, nullptr, nullptr);
        EXPECT_NE(nullptr, window);
        d_windows.push_back(window);
        return window;
    }

    gaxm::TestEventDispatcher                       d_dispatcher;
    gaxm::ScriptEnvironmentTestUtil                 d_env;
    zukt::Blueprint                                 d_blueprint;
    kyrma::ManagedPtr<zukp::ScriptObject>           d_object;
    std::vector<HWND>                               d_windows;
    std::vector<std::unique_ptr<kemd::ManagedDatum>> d_values;
};

}  // namespace vusa_win32apitest

#endif
