// Calls of the "NativeWindowAdapter" script class's bound members with
// random receivers and values: any method, getter or setter, `this` the
// adapter, another object or none, up to four arguments of every kind
// (numbers on their edges, doubles, strings, booleans, null, undefined,
// maps shaped like rectangles, colours and listeners, arrays).  Nothing
// may crash or hang; a call either leaves no error or one whose code is
// the binding layer's (UNSPECIFIED_ERROR 1, DISPOSED_OBJECT 2,
// UNEXPECTED_TYPE 5) or a conversion's (-1, or the reader's 5), and then
// returns null.  Now and then a paint message runs the listener, so the
// drawing members also run inside a paint.
//
// Input: a byte choosing the member, one choosing `this`, one the number
// of arguments, then the arguments' choices.
//
// Fuzz it with -detect_leaks=0: V8 keeps pointers to its own allocations
// in heap pages the per-input leak check does not scan.

#include <fuzz_input.h>

#include <vusa_nativewindowadapter.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemma_localsequentialallocator.h>

#include <winuser_message.h>
#include <winuser_messagenumbers.h>
#include <winuser_paint.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_vusa_nativewindow_invoker {
namespace {

using vusa::NativeWindowAdapter;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

const char *const k_KEYS[] = {"left", "top", "right", "bottom", "red", "green", "blue",
                              "paint", "keydown", "mousedown", "x", "y"};

const int k_EDGES[] = {0, 1, -1, 2, 255, 256, 65535, 65536, 0x7FFFFFFF, -0x7FFFFFFF - 1};

struct World {
    gaxm::ScriptEnvironmentTestUtil env;
    ObjectPtr                       adapter;
    ObjectPtr                       listener;
    ObjectPtr                       other;
    zukt::Blueprint                 blueprint;
    std::vector<std::string>        names;

    World()
    {
        adapter = zuki::FactoryUtil::create(
            &env.engine(), kyrma::ManagedPtrUtil::make<NativeWindowAdapter>(
                               nullptr, &env.engine(), nullptr));
        env.setGlobal("n", adapter.get());
        env.evaluate("var l = {paint: function (z) {"
                     "  n.fillRect({left: 0, top: 0, right: 4, bottom: 4}, {red: 1, green: 2,"
                     "             blue: 3});"
                     "  n.outlineRect({left: 0, top: 0, right: 4, bottom: 4}, 2,"
                     "                {red: 9, green: 8, blue: 7}); return z; },"
                     " keydown: function () { throw new Error('no'); }};"
                     "n.move({left: 0, top: 0, right: 8, bottom: 8}); n.visible = true;"
                     "n.setEventListener(l); 0");
        NativeWindowAdapter::blueprint(&blueprint);
        for (const auto &[name, entry] : blueprint.entries()) {
            names.emplace_back(name);
        }
        other = env.engine().newObject();
    }
};

World &world()
{
    static World s_world;  // lives for the run
    return s_world;
}

kemd::Datum integer(FuzzInput *in)
{
    return kemd::Datum::createInteger(k_EDGES[in->takeInRange(0, int(std::size(k_EDGES)) - 1)]);
}

kemd::Datum generate(FuzzInput *in, int depth)
{
    World &w = world();
    switch (in->takeInRange(0, 9)) {
      case 0: return zuku::DatumUtil::createScriptObject(
                  in->takeBool() ? w.adapter.get() : w.other.get());
      case 1:
      case 2: return integer(in);
      case 3: return kemd::Datum::createDouble(in->takeBool() ? 0.5 : in->takeDouble());
      case 4: return kemd::Datum::copyString(in->takeBool() ? "" : "x", nullptr);
      case 5: return kemd::Datum::createBoolean(in->takeBool());
      case 6: return kemd::Datum::createNull();
      case 7: return kemd::Datum::createInteger64(in->takeIntegral<std::int64_t>(), nullptr);
      case 8: {
        if (depth >= 2) {
            return integer(in);
        }
        const int               count = in->takeInRange(0, 4);
        kemd::DatumArrayBuilder builder(0, nullptr);
        for (int i = 0; i < count; ++i) {
            const kemd::Datum element = generate(in, depth + 1);
            builder.append(&element, 1);
        }
        return builder.commit();
      }
      default: {
        if (depth >= 2) {
            return integer(in);
        }
        const int             count = in->takeInRange(0, 8);
        kemd::DatumMapBuilder builder(count, nullptr);
        for (int i = 0; i < count; ++i) {
            builder.pushBack(k_KEYS[in->takeInRange(0, int(std::size(k_KEYS)) - 1)],
                             generate(in, depth + 1));
        }
        return builder.commit();
      }
    }
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    World    &w = world();
    FuzzInput in(data, size);
    const std::string &name = w.names[std::size_t(in.takeInRange(0, int(w.names.size()) - 1))];
    zukp::ScriptObject *self = nullptr;
    switch (in.takeInRange(0, 3)) {
      case 0: break;
      case 1: self = w.other.get(); break;
      default: self = w.adapter.get(); break;
    }
    if (name == "close") {
        return 0;  // the one window stays for the run
    }
    const int                count = in.takeInRange(0, 4);
    std::vector<kemd::Datum> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(in.takeBool() ? zukt::ScriptValue::undefined() : generate(&in, 0));
    }
    {
        kemma::LocalSequentialAllocator<2048> arena;
        zukt::CallContext                     context(&arena);
        const zukt::Blueprint::Entry &entry = w.blueprint.entries().find(std::string_view(name))->second;
        kemd::Datum                   result = kemd::Datum::createNull();
        if (entry.kind() == zukt::Blueprint::Entry::e_METHOD) {
            result = entry.method()(self, &context,
                                    zukt::CallArgs(arguments.data(), int(arguments.size())));
        }
        else if (arguments.empty() || !entry.setter()) {
            result = entry.getter()(self, &context);
        }
        else {
            entry.setter()(self, &context, arguments[0]);
        }
        if (context.hasError()) {
            const int code = context.pendingError().code();
            FUZZ_CHECK(code == -1 || code == 1 || code == 2 || code == 5);
            FUZZ_CHECK(result.type() == kemd::Datum::e_NIL);
        }
        kemd::Datum::destroy(result, &arena);
    }
    for (const kemd::Datum &argument : arguments) {
        kemd::Datum::destroy(argument, nullptr);
    }
    if (in.takeBool()) {
        // A paint and a key run the listener, with the drawing members.
        auto *adapter = dynamic_cast<NativeWindowAdapter *>(w.adapter->hostedObject());
        if (adapter && adapter->nativeWindow() && adapter->nativeWindow()->window()) {
            HWND window = adapter->nativeWindow()->window();
            InvalidateRect(window, nullptr, FALSE);
            UpdateWindow(window);
            SendMessageW(window, WM_KEYDOWN, 0x41, 0);
        }
    }
    static int s_calls = 0;
    if (++s_calls % 64 == 0) {
        w.env.collectGarbage();
    }
    return 0;
}

}  // namespace fuzz_vusa_nativewindow_invoker
