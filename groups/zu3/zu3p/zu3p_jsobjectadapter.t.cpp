/*
 * Checks how `JSObjectAdapter` attaches, finds and detaches the wrapper of a V8 object, and how it
 * copies V8 strings to UTF-8. The fixture supplies the isolate, context, test adapter and private
 * key, and owns the wrappers that the tests attach. Lookups go two ways: `findWrapper` takes the
 * key and also finds wrappers kept as private values, while `findTemplateWrapper` and
 * `wrapperInField` take the object alone and read its internal field. The field reads are also
 * compared with plain handle reads, before and after garbage collection.
 */
#include <zu3p_jsobjectadapter.h>

#include <zu3p_scriptobjectvalue.h>

#include <zu3u_testadapter.h>
#include <zu3u_v8testenvironment.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <random>
#include <string>
#include <vector>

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
        // The count must be set before `NewInstance`, since an object gets its fields when it is
        // made.
        objectTemplate->SetInternalFieldCount(fields);
        return objectTemplate->NewInstance(d_context).ToLocalChecked();
    }

    // A wrapper to store (never attached by the adapter itself).
    zu3p::ScriptObjectValue *wrapperOf(v8::Local<v8::Object> object)
    {
        // The vector owns the wrappers by pointer, so its growth never moves one and the raw
        // pointers returned earlier stay good.
        d_values.push_back(
            std::make_unique<zu3u::TestObjectValue>(d_isolate, object,
                                                    &d_adapter));
        return d_values.back().get();
    }

    // Order matters: the isolate and context come from `d_v8`, and the key needs the isolate.
    // Destruction runs backwards, so the wrappers in `d_values` go while the adapter and isolate
    // they refer to still exist.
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
    // The key is asked for again rather than reusing `d_key`: the lookup succeeds only if both
    // calls give the same private symbol.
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
    // The counts 0 and 2 lie on both sides of 1, the one count for which the field is used.
    for (int fields : {0, 1, 2}) {
        v8::Local<v8::Object>    object  = objectWithFields(fields);
        zu3p::ScriptObjectValue *wrapper = wrapperOf(object);
        // A fresh field holds undefined, not an External, so even the one-field object must report
        // no wrapper yet.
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
            // The wrapper is attached, as `findWrapper` has just shown, but it sits under the
            // private key, which this lookup is not given.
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
    // A small integer is stored as a tagged word, not as a pointer to a heap object, so a reader
    // must test the tag before looking at a type.
    withField->SetInternalField(0, v8::Integer::New(d_isolate, 7));
    EXPECT_EQ(nullptr, JSObjectAdapter::findWrapper(withField, d_key));
    EXPECT_EQ(nullptr, JSObjectAdapter::findTemplateWrapper(withField));

    v8::Local<v8::Object> plain = v8::Object::New(d_isolate);
    // The key is present but its value is a string: finding a value is not enough, it must be an
    // External.
    ASSERT_TRUE(plain->SetPrivate(d_context, d_key,
                                  v8::String::NewFromUtf8Literal(d_isolate, "x"))
                    .FromJust());
    EXPECT_EQ(nullptr, JSObjectAdapter::findWrapper(plain, d_key));
}

// What a field read through V8's handles gives: the External's pointer,
// else null.
zu3p::ScriptObjectValue *wrapperThroughHandles(v8::Local<v8::Object> object)
{
    v8::Local<v8::Value> field = object->GetInternalField(0);
    return field->IsExternal() ? static_cast<zu3p::ScriptObjectValue *>(
                                     field.As<v8::External>()->Value())
                               : nullptr;
}

TEST_F(JSObjectAdapterTest, FieldReadsMatchTheReadThroughHandlesOnRandomValues)
{
    // Random field contents on objects of several templates, read before
    // and after full collections (which move objects), against the read
    // through V8's handles.
    std::mt19937 random(221);
    v8::Local<v8::FunctionTemplate> classTemplate =
        v8::FunctionTemplate::New(d_isolate);
    classTemplate->InstanceTemplate()->SetInternalFieldCount(1);
    v8::Local<v8::Function> constructor =
        classTemplate->GetFunction(d_context).ToLocalChecked();
    // Only the addresses of these cells are used; no pointer is followed. Any offset from 0 to 63
    // may come up, so odd addresses are covered too.
    static char s_cells[64];
    const auto randomValue = [&]() -> v8::Local<v8::Value> {
        switch (random() % 9) {
          case 0: return v8::External::New(d_isolate, s_cells + random() % 64);
          // A null External must read as null, the same answer as a field without an External.
          case 1: return v8::External::New(d_isolate, nullptr);
          case 2: return v8::Integer::New(d_isolate, int(random() % 1000) - 500);
          case 3: return v8::Number::New(d_isolate, 0.5 + random() % 100);
          case 4: return v8::String::NewFromUtf8Literal(d_isolate, "field");
          case 5: return v8::Undefined(d_isolate);
          case 6: return v8::Null(d_isolate);
          case 7: return v8::Array::New(d_isolate, 2);
          default: return objectWithFields(1);
        }
    };
    for (int round = 0; round < 20; ++round) {
        // A scope per round drops that round's handles, so the collections of later rounds can
        // free its objects.
        v8::HandleScope                    scope(d_isolate);
        std::vector<v8::Local<v8::Object>> objects;
        for (int i = 0; i < 50; ++i) {
            // Even `i` gives an instance of the function template, odd `i` one of a plain object
            // template: 25 of each per round.
            v8::Local<v8::Object> object =
                i % 2 ? objectWithFields(1)
                      : constructor->NewInstance(d_context).ToLocalChecked();
            object->SetInternalField(0, randomValue());
            objects.push_back(object);
        }
        // Pass 0 reads before a full collection and pass 1 after it. The handles in `objects` are
        // updated when objects move, so both reads must start again from the handle.
        for (int pass = 0; pass < 2; ++pass) {
            for (v8::Local<v8::Object> object : objects) {
                // `wrapperInField` is given only objects with exactly one field here, the
                // condition `templateWrapper` in the function utilities tests before calling it.
                ASSERT_EQ(wrapperThroughHandles(object),
                          JSObjectAdapter::wrapperInField(object))
                    << round << " " << pass;
                ASSERT_EQ(wrapperThroughHandles(object),
                          JSObjectAdapter::findTemplateWrapper(object));
            }
            d_isolate->LowMemoryNotification();
        }
    }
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
    // This lookup has no key, so it shows that the wrapper went into the proxy's field and not
    // under `d_key`.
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
        // One block per text, and just one in use, also shows that the previous case's block was
        // given back.
        EXPECT_EQ(1, allocator.numBlocksInUse()) << c.source;
        allocator.deallocate(const_cast<char *>(text.data()));
    }
    std::string_view empty =
        JSObjectAdapter::toUtf8(v8::String::Empty(d_isolate), &allocator);
    // An empty string takes no block, so its data is null and there is nothing to deallocate.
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
    // Three calls to `wrap` but two distinct objects, hence two wrappers.
    EXPECT_EQ(2, d_adapter.numWrappers());

    auto *value = static_cast<zu3p::ScriptObjectValue *>(first);
    EXPECT_EQ(d_isolate, value->isolate());
    EXPECT_EQ(&d_adapter, value->adapter());
    EXPECT_TRUE(value->handle()->Get(d_isolate)->StrictEquals(object));
    EXPECT_EQ(&d_adapter, d_adapter.engine());
}

}  // namespace
