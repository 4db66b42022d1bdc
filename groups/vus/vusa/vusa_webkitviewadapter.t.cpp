#include <vusa_webkitviewadapter.h>

#include <vusa_webkitframeadapter.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <vusm_urlloaderregistry.h>
#include <vusm_webtoolkit.h>
#include <vusm_webtoolkitprovider.h>
#include <vusm_webview.h>

#include <kvovyt_control.h>

#include <zuki_factoryutil.h>
#include <zuku_datumutil.h>
#include <zukp_disposable.h>
#include <zukp_disposablesregistry.h>
#include <zukp_scriptobject.h>

#include <winuser_window.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

class Provider : public vusm::WebToolkitProvider {
  public:
    explicit Provider(vusm::WebToolkit *toolkit) : d_toolkit_p(toolkit) {}
    vusm::WebToolkit *webToolkit() override { return d_toolkit_p; }

  private:
    vusm::WebToolkit *d_toolkit_p;
};

class Registry : public zukp::DisposablesRegistry {
  public:
    void add(zukp::Disposable *object) override { d_members.insert(object); }
    void remove(zukp::Disposable *object) override { d_members.erase(object); }

    std::set<zukp::Disposable *> d_members;
};

bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A view as the script global "view", its delegate the global "delegate"
// (made by the script before the view).
class WebkitViewAdapterTest : public ::testing::Test {
  protected:
    void make(const char *delegateSource)
    {
        d_env.evaluate(std::string("var delegate = ") + delegateSource + "; var seen = [];");
        kemd::ManagedDatum delegate;
        ASSERT_EQ(0, d_env.run(&delegate, nullptr, "delegate"));
        ObjectPtr object = zuki::FactoryUtil::create(
            &d_env.engine(), kyrma::ManagedPtrUtil::make<vusa::WebkitViewAdapter>(
                                 nullptr, &d_env.engine(), &d_provider, &d_registry,
                                 scriptObjectOf(delegate), nullptr));
        ASSERT_TRUE(object);
        d_env.setGlobal("view", object.get());
        d_view    = dynamic_cast<vusa::WebkitViewAdapter *>(object->hostedObject());
        d_control = kvovyt::ControlUtil::control(d_view->native()->hostedView());
        ASSERT_NE(nullptr, d_control);
        d_control->clearCalls();
    }
    static zukp::ScriptObject *scriptObjectOf(const kemd::ManagedDatum &datum)
    {
        return zuku::DatumUtil::isScriptObject(datum.datum())
                   ? zuku::DatumUtil::scriptObject(datum.datum())
                   : nullptr;
    }

    std::string app(const char *source) { return d_env.evaluate(source); }
    std::vector<std::string> calls() { return kvovyt::ControlUtil::calls(d_control); }

    // The engine goes first: its views still use the toolkit and the
    // registry when they are disposed.
    vusm::UrlLoaderRegistry         d_urlRegistry;
    vusm::WebToolkit                d_toolkit{nullptr, nullptr, &d_urlRegistry, nullptr};
    Provider                        d_provider{&d_toolkit};
    Registry                        d_registry;
    gaxm::ScriptEnvironmentTestUtil d_env;
    vusa::WebkitViewAdapter        *d_view    = nullptr;
    kvovyt::IStandInControl        *d_control = nullptr;
};


TEST_F(WebkitViewAdapterTest, ClassShape)
{
    make("{}");
    EXPECT_EQ("1", app("view.vytMajorVersion"));
    // A getter only: writes change nothing.
    EXPECT_EQ("1", app("try { view.vytMajorVersion = 5; } catch (e) {} view.vytMajorVersion"));
    EXPECT_EQ("1", app("(function () { 'use strict'; try { view.vytMajorVersion = 5; }"
                       "                               catch (e) {} })(); view.vytMajorVersion"));
    EXPECT_EQ("1 2 4 8 16 32",
              app("[view.PAINTFLAG_BLACK_RECTS_ARE_WHITE, view.PAINTFLAG_ALL_RECTS_ARE_WHITE,"
                  " view.PAINTFLAG_WHITE_ON_BLACK_TEXT_AND_LINES,"
                  " view.PAINTFLAG_BLACK_ON_WHITE_TEXT_AND_LINES,"
                  " view.PAINTFLAG_WHITE_TEXT_IS_GRAY, view.PAINTFLAG_NO_BITMAPS].join(' ')"));
    EXPECT_EQ(-2, d_view->onNcHitTest(10, 10));
    EXPECT_EQ(1u, d_registry.d_members.count(d_view));
    EXPECT_NE(nullptr, GetParent(d_view->native()->containerWindow()))
        << "a view of its own lives in the hidden window";
}

TEST_F(WebkitViewAdapterTest, LoadUrlAndTheMainFrame)
{
    make("{}");
    EXPECT_EQ("null", app("String(view.loadUrl('http://a/b.html?q=\\u00e9'))"));
    // The stand-in prints each UTF-16 unit beyond ASCII as '?': one unit
    // for the two UTF-8 bytes.
    EXPECT_TRUE(contains(calls(), "IWebFrame::loadUrl http://a/b.html?q=?"));

    EXPECT_EQ("true", app("var f = view.getMainFrame(); f === view.getMainFrame()"));
    EXPECT_EQ("null", app("String(f.setPrinting(true))"));
    EXPECT_TRUE(contains(calls(), "IWebFrame::setPrinting true"));

    // The frame object lives as long as the view reports it.
    app("f = undefined;");
    d_env.collectGarbage();
    EXPECT_EQ("true", app("view.getMainFrame() === view.getMainFrame()"));
}

TEST_F(WebkitViewAdapterTest, DelegateHearsTheMainFrameEvents)
{
    make("{onMainFrameDidFinishLoad: function (v) {"
         "     seen.push('finish ' + arguments.length + ' ' + (v === view)); }}");
    EXPECT_EQ(S_OK, d_control->finishLoad());
    EXPECT_EQ(S_OK, d_control->failLoad(-3));  // no such function: skipped
    EXPECT_EQ("finish 1 true", app("seen.join(',')"));

    app("delegate.onMainFrameDidFinishLoad = 7;"
        "delegate.onMainFrameDidFailLoad = function () { seen.push('fail'); "
        "                                                throw new Error('boom'); };");
    EXPECT_EQ(S_OK, d_control->finishLoad());
    EXPECT_EQ(S_OK, d_control->failLoad(-3));
    EXPECT_EQ(S_OK, d_control->failLoad(-3));
    EXPECT_EQ("finish 1 true,fail,fail", app("seen.join(',')"));

    // The delegate stays alive through the view alone.
    app("delegate = undefined;");
    d_env.collectGarbage();
    EXPECT_EQ(S_OK, d_control->failLoad(-3));
    EXPECT_EQ("finish 1 true,fail,fail,fail", app("seen.join(',')"));
}

TEST_F(WebkitViewAdapterTest, BadCallsFailWithoutEffect)
{
    make("{}");
    const std::string badUrl = app("view.loadUrl(5)");
    EXPECT_NE(std::string::npos, badUrl.find("expected 'string'")) << badUrl;
    const std::string badThis = app("view.getMainFrame.call({})");
    EXPECT_NE(std::string::npos, badThis.find("bad 'this' argument")) << badThis;
    const std::vector<std::string> recorded = calls();
    EXPECT_TRUE(std::none_of(recorded.begin(), recorded.end(), [](const std::string &line) {
        return line.rfind("IWebFrame::", 0) == 0 || line == "IHostedWebView::mainFrame";
    }));
}

TEST_F(WebkitViewAdapterTest, DisposalDestroysTheViewAndEndsEveryMember)
{
    make("{onMainFrameDidFinishLoad: function () { seen.push('finish'); }}");
    app("var f = view.getMainFrame();");
    const HWND container = d_view->native()->containerWindow();
    ASSERT_TRUE(IsWindow(container));

    kitcom::IHostedWebView *hosted = d_view->native()->hostedView();
    hosted->AddRef();  // to see the view's last events after disposal
    d_view->dispose();
    EXPECT_TRUE(d_view->isDisposed());
    EXPECT_FALSE(IsWindow(container));
    EXPECT_EQ(0u, d_registry.d_members.count(d_view));
    d_view->dispose();  // only once

    for (const char *source : {"view.getMainFrame()", "view.loadUrl('http://a/')",
                               "view.vytMajorVersion"}) {
        const std::string outcome = app(source);
        EXPECT_NE(std::string::npos,
                  outcome.find("The object has already been garbage collected."))
            << source << ": " << outcome;
    }
    d_view->onMainFrameDidFinishLoad();  // a late event reaches nobody
    EXPECT_EQ("", app("seen.join(',')"));
    EXPECT_EQ("null", app("String(f.setPrinting(false))")) << "the frame object lives on";
    hosted->Release();
}

}  // namespace
