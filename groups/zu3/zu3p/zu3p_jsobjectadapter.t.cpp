#include <zu3p_jsobjectadapter.h>

#include <zu3p_scriptobjectvalue.h>

#include <zu3u_testadapter.h>
#include <zu3u_v8testenvironment.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <string>

namespace {

using zu3p::JSObjectAdapter;
using zu3u::V8TestUtil;

class JSObjectAdapterTest : public ::testing::Test {
  protected:
    JSObjectAdapterTest()
    : d_isolate(d_v8.isolate())
    , d_context(d_v8.context())
    , d_adapter(d_isolate)
    , d_key(JSObjectAdapter::wrapperKey(d_isolate))
    {}

    // An object with `fields` internal fields.
    v8::Local<v8::Object> objectWithFields(int fields)
    {
        v8::Local<v8::ObjectTemplate> objectTemplate =
            v8::ObjectTemplate::New(d_isolate);
        objectTemplate->SetInternalFieldCount(fields);
        return objectTemplate->NewInstance(d_context).ToLocalChecked();
    }

    // A wrapper to store (never attached by the adapter itself).
    zu3p::ScriptObjectValue *wrapperOf(v8::Local<v8::Object> object)
    {
        d_values.push_back(
            std::make_unique<zu3u::TestObjectValue>(d_isolate, object,
                                                    &d_adapter));
        return d_values.back().get();
    }

    zu3u::V8TestScope                                    d_v8;
    v8::Isolate                                         *d_isolate;
    v8::Local<v8::Context>                               d_context;
    zu3u::TestAdapter                                    d_adapter;
    v8::Local<v8::Private>                               d_key;
    std::vector<std::unique_ptr<zu3u::TestObjectValue>> d_values;
};

TEST_F(JSObjectAdapterTest, TheWrapperKeyIsOneKeyPerIsolate)
{
    v8::Local<v8::Object> object = v8::Object::New(d_isolate);
    zu3p::ScriptObjectValue *wrapper = wrapperOf(object);
    JSObjectAdapter::attachWrapper(wrapper, object, d_key);
    EXPECT_EQ(wrapper, JSObjectAdapter::findWrapper(
                           object, JSObjectAdapter::wrapperKey(d_isolate)));

    // The key is private: scripts see no trace of it.
    d_context->Global()
        ->Set(d_context, v8::String::NewFromUtf8Literal(d_isolate, "o"), object)
        .Check();
    EXPECT_EQ("0 0",
              V8TestUtil::toString(
                  d_context,
                  V8TestUtil::run(d_context,
                                  "Object.getOwnPropertyNames(o).length + ' ' +"
                                  "Object.getOwnPropertySymbols(o).length")));
}

TEST_F(JSObjectAdapterTest, WrappersLiveInTheOneFieldOrInAPrivateValue)
{
    for (int fields : {0, 1, 2}) {
        v8::Local<v8::Object>    object  = objectWithFields(fields);
        zu3p::ScriptObjectValue *wrapper = wrapperOf(object);
        EXPECT_EQ(nullptr, JSObjectAdapter::findWrapper(object, d_key))
            << fields;
        JSObjectAdapter::attachWrapper(wrapper, object, d_key);
        EXPECT_EQ(wrapper, JSObjectAdapter::findWrapper(object, d_key))
            << fields;
        if (fields == 1) {
            ASSERT_TRUE(object->GetInternalField(0)->IsExternal());
            EXPECT_EQ(wrapper, JSObjectAdapter::findTemplateWrapper(object));
        }
        else {
            EXPECT_EQ(nullptr, JSObjectAdapter::findTemplateWrapper(object))
                << fields;
        }
        JSObjectAdapter::detachWrapper(object, d_key);
        EXPECT_EQ(nullptr, JSObjectAdapter::findWrapper(object, d_key))
            << fields;
        EXPECT_EQ(nullptr, JSObjectAdapter::findTemplateWrapper(object))
            << fields;
    }
}

TEST_F(JSObjectAdapterTest, FieldsAndValuesThatHoldNoExternalFindNothing)
{
    v8::Local<v8::Object> withField = objectWithFields(1);
    withField->SetInternalField(0, v8::Integer::New(d_isolate, 7));
    EXPECT_EQ(nullptr, JSObjectAdapter::findWrapper(withField, d_key));
    EXPECT_EQ(nullptr, JSObjectAdapter::findTemplateWrapper(withField));

    v8::Local<v8::Object> plain = v8::Object::New(d_isolate);
    ASSERT_TRUE(plain->SetPrivate(d_context, d_key,
                                  v8::String::NewFromUtf8Literal(d_isolate, "x"))
                    .FromJust());
    EXPECT_EQ(nullptr, JSObjectAdapter::findWrapper(plain, d_key));
}

TEST_F(JSObjectAdapterTest, GlobalProxiesAreWrappedThroughTheirTemplate)
{
    // A context whose global template has one internal field keeps the
    // wrapper of its global proxy in that field.
    v8::Local<v8::ObjectTemplate> global = v8::ObjectTemplate::New(d_isolate);
    global->SetInternalFieldCount(1);
    v8::Local<v8::Context> context =
        v8::Context::New(d_isolate, nullptr, global);
    v8::Local<v8::Object>    proxy   = context->Global();
    zu3p::ScriptObjectValue *wrapper = wrapperOf(proxy);
    JSObjectAdapter::attachWrapper(wrapper, proxy, d_key);
    EXPECT_EQ(wrapper, JSObjectAdapter::findTemplateWrapper(proxy));
    EXPECT_EQ(wrapper, JSObjectAdapter::findWrapper(proxy, d_key));
}

TEST_F(JSObjectAdapterTest, ToUtf8CopiesIntoTheAllocator)
{
    kyrma::TestAllocator allocator;
    const struct {
        const char *source;
        std::string expected;
    } cases[] = {
        {"'plain'", "plain"},
        {"'caf\\u00e9 \\u20ac \\ud83d\\ude00'",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"'a\\u0000b'", std::string("a\0b", 3)},
        {"'lone \\ud800'", "lone \xEF\xBF\xBD"},
    };
    for (const auto &c : cases) {
        v8::Local<v8::String> string =
            V8TestUtil::run(d_context, c.source).As<v8::String>();
        std::string_view text = JSObjectAdapter::toUtf8(string, &allocator);
        EXPECT_EQ(c.expected, std::string(text)) << c.source;
        EXPECT_EQ(1, allocator.numBlocksInUse()) << c.source;
        allocator.deallocate(const_cast<char *>(text.data()));
    }
    std::string_view empty =
        JSObjectAdapter::toUtf8(v8::String::Empty(d_isolate), &allocator);
    EXPECT_EQ(nullptr, empty.data());
    EXPECT_EQ(0u, empty.size());
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST_F(JSObjectAdapterTest, TheTestAdapterWrapsEachObjectOnce)
{
    v8::Local<v8::Object> object = v8::Object::New(d_isolate);
    zukp::ScriptObject   *first  = d_adapter.wrap(object);
    EXPECT_EQ(first, d_adapter.wrap(object));
    EXPECT_NE(first, d_adapter.wrap(v8::Object::New(d_isolate)));
    EXPECT_EQ(2, d_adapter.numWrappers());

    auto *value = static_cast<zu3p::ScriptObjectValue *>(first);
    EXPECT_EQ(d_isolate, value->isolate());
    EXPECT_EQ(&d_adapter, value->adapter());
    EXPECT_TRUE(value->handle()->Get(d_isolate)->StrictEquals(object));
    EXPECT_EQ(&d_adapter, d_adapter.engine());
}

}  // namespace
