#include <vusa_webkitframeadapter.h>

#include <gaxm_scriptenvironmenttestutil.h>
#include <gaxt_testengine.h>

#include <zu3i_engine.h>
#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>

#include <kitcom_view.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <v8-context.h>
#include <v8-local-handle.h>
#include <v8-primitive.h>
#include <v8-script.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// The toolkit's main frame as the adapter sees it: a counted object handing
// out the page's script context and remembering the printing flags.
class TestFrame final : public kitcom::IWebFrame {
  public:
    ULONG   AddRef() override { return ULONG(++d_count); }
    ULONG   Release() override { return ULONG(--d_count); }  // lives on the stack
    HRESULT QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT reload() override { return S_OK; }
    HRESULT stopLoading() override { return S_OK; }
    HRESULT loadUrl(BSTR) override { return S_OK; }
    HRESULT scriptContext(void *contextOut) override
    {
        *static_cast<v8::Local<v8::Context> *>(contextOut) = d_context;
        return d_context.IsEmpty() ? E_UNEXPECTED : S_OK;
    }
    HRESULT setPrinting(bool printing) override
    {
        d_printing.push_back(printing);
        return S_OK;
    }

    int                    d_count = 0;
    v8::Local<v8::Context> d_context;
    std::vector<bool>      d_printing;
};

// A page of its own (a second context of the engine's isolate) behind a
// frame adapter that scripts see as the global "frame".
class WebkitFrameAdapterTest : public ::testing::Test {
  protected:
    WebkitFrameAdapterTest()
    {
        d_frame.d_context = v8::Context::New(d_env.engine().isolate());
        ObjectPtr object  = zuki::FactoryUtil::create(
            &d_env.engine(), kyrma::ManagedPtrUtil::make<vusa::WebkitFrameAdapter>(
                                 nullptr, &d_env.engine(), &d_frame, nullptr));
        d_env.setGlobal("frame", object.get());
    }

    // Runs `source` in the page's own world; the completion value as text.
    std::string page(const char *source)
    {
        v8::Isolate           *isolate = d_env.engine().isolate();
        v8::HandleScope        scope(isolate);
        v8::Local<v8::Context> context = d_frame.d_context;
        v8::Context::Scope     entered(context);
        v8::Local<v8::String>  text =
            v8::String::NewFromUtf8(isolate, source).ToLocalChecked();
        v8::Local<v8::Value> value = v8::Script::Compile(context, text)
                                         .ToLocalChecked()
                                         ->Run(context)
                                         .ToLocalChecked();
        v8::String::Utf8Value utf8(isolate, value);
        return *utf8;
    }

    std::string app(const char *source) { return d_env.evaluate(source); }

    gaxm::ScriptEnvironmentTestUtil d_env;
    TestFrame                       d_frame;
};

TEST_F(WebkitFrameAdapterTest, ValuesCrossBetweenTheWorlds)
{
    EXPECT_EQ("null", app("String(frame.setOnGlobal('answer', 42))"));
    EXPECT_EQ("number 42", page("typeof answer + ' ' + answer"));
    EXPECT_EQ("true", app("frame.setOnGlobal('flag', true); frame.setOnGlobal('s', 'x\\u00e9');"
                          "frame.getFromGlobal('flag') === true "
                          "&& frame.getFromGlobal('s') === 'x\\u00e9'"));

    page("var fromPage = 'written by the page'; var pageObject = {n: 1};");
    EXPECT_EQ("written by the page", app("frame.getFromGlobal('fromPage')"));
    EXPECT_EQ("1", app("frame.getFromGlobal('pageObject').n"));

    // A name the page never defined reads as undefined.
    EXPECT_EQ("true", app("frame.getFromGlobal('neverDefined') === undefined"));
    EXPECT_EQ("false", page("'neverDefined' in this"));

    // A missing value is stored as undefined.
    EXPECT_EQ("null", app("String(frame.setOnGlobal('missing'))"));
    EXPECT_EQ("true undefined", page("('missing' in this) + ' ' + typeof missing"));
}

TEST_F(WebkitFrameAdapterTest, ObjectsCrossByReference)
{
    EXPECT_EQ("true", app("var shared = {count: 1}; frame.setOnGlobal('shared', shared);"
                          "frame.getFromGlobal('shared') === shared"));
    page("shared.count = 2; shared.fromPage = true;");
    EXPECT_EQ("2 true", app("shared.count + ' ' + shared.fromPage"));

    page("var pageFunction = function (x) { return x * 3; };");
    EXPECT_EQ("true 21", app("var f = frame.getFromGlobal('pageFunction');"
                             "(f === frame.getFromGlobal('pageFunction')) + ' ' + f(7)"));
}

TEST_F(WebkitFrameAdapterTest, SetPropertyIsPlainDataAndRefusalsStillGiveNull)
{
    page("Object.defineProperty(this, 'plain', {get: function () { return 'getter'; },"
         "                                       configurable: true});");
    EXPECT_EQ("null", app("String(frame.setOnGlobal('plain', 5))"));
    EXPECT_EQ("5 true true true",
              page("var d = Object.getOwnPropertyDescriptor(this, 'plain');"
                   "d.value + ' ' + d.writable + ' ' + d.enumerable + ' ' + d.configurable"));

    page("Object.defineProperty(this, 'fixed', {value: 1});");
    EXPECT_EQ("null", app("String(frame.setOnGlobal('fixed', 2))"));
    EXPECT_EQ("1", page("fixed"));
    EXPECT_EQ("1", app("frame.getFromGlobal('fixed')"));
}

TEST_F(WebkitFrameAdapterTest, PrintingFlagReachesTheFrame)
{
    EXPECT_EQ("null", app("String(frame.setPrinting(true))"));
    app("frame.setPrinting(false)");
    EXPECT_EQ((std::vector<bool>{true, false}), d_frame.d_printing);
}

TEST_F(WebkitFrameAdapterTest, BadCallsFailWithoutEffect)
{
    struct Case {
        const char *source;
        const char *expected;  // part of the error text
    } const cases[] = {
        {"frame.setOnGlobal(1, 2)", "expected 'string'"},
        {"frame.getFromGlobal({})", "expected 'string'"},
        {"frame.setPrinting('yes')", "expected 'bool'"},
        {"frame.setPrinting.call({}, true)", "bad 'this' argument"},
        {"frame.setOnGlobal.call({}, 'viaWrongThis', 1)", "bad 'this' argument"},
    };
    for (const Case &c : cases) {
        const std::string outcome = app(c.source);
        EXPECT_EQ(0u, outcome.find("error ")) << c.source << ": " << outcome;
        EXPECT_NE(std::string::npos, outcome.find(c.expected)) << c.source << ": " << outcome;
    }
    EXPECT_TRUE(d_frame.d_printing.empty());
    EXPECT_EQ("false", page("'viaWrongThis' in this"));
}

TEST_F(WebkitFrameAdapterTest, FrameWithoutContextIsAnError)
{
    d_frame.d_context = v8::Local<v8::Context>();
    const std::string outcome = app("frame.getFromGlobal('x')");
    EXPECT_NE(std::string::npos, outcome.find("Frame has no script context")) << outcome;
    EXPECT_NE(std::string::npos, app("frame.setOnGlobal('x', 1)").find("no script context"));
}

TEST(WebkitFrameAdapterEngineTest, OtherEnginesCannotReachGlobals)
{
    gaxt::TestEngine   engine;
    TestFrame          frame;
    {
        vusa::WebkitFrameAdapter adapter(&engine, &frame);
        kemd::ManagedDatum       result;
        adapter.getFromGlobal(&result, "x");
        ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
        EXPECT_EQ(1, result.datum().theError().code());
        EXPECT_EQ("V8 Engine Required!", result.datum().theError().message());

        kemd::ManagedDatum setResult;
        adapter.setOnGlobal(&setResult, "x", kemd::Datum::createInteger(1));
        ASSERT_EQ(kemd::Datum::e_ERROR, setResult.datum().type());
        EXPECT_EQ("V8 Engine Required!", setResult.datum().theError().message());

        // Printing does not need the engine.
        adapter.setPrinting(true);
        EXPECT_EQ(std::vector<bool>{true}, frame.d_printing);
    }
}

TEST(WebkitFrameAdapterEngineTest, FrameReferenceHeldUntilDestruction)
{
    gaxt::TestEngine engine;
    TestFrame        frame;
    {
        vusa::WebkitFrameAdapter adapter(&engine, &frame);
        EXPECT_EQ(1, frame.d_count);
        adapter.dispose();
        EXPECT_TRUE(adapter.isDisposed());
        EXPECT_EQ(1, frame.d_count);  // disposal only marks
        EXPECT_EQ(&frame, adapter.frame());
    }
    EXPECT_EQ(0, frame.d_count);

    vusa::WebkitFrameAdapter none(&engine, nullptr);  // no frame: nothing to release
    none.setPrinting(true);
    EXPECT_TRUE(frame.d_printing.empty());
}

}  // namespace
