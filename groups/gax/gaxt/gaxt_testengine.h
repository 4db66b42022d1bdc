#ifndef INCLUDED_GAXT_TESTENGINE
#define INCLUDED_GAXT_TESTENGINE

// A script engine for tests of modules and of the code that fills them,
// with no script engine behind it.  `newObject` makes a plain test script
// object (`zukp::TestScriptObject`) that records every property write; the
// objects live as long as the engine, as script values outlive the native
// handles on them, so a test can read what a script would read after the
// module let go.  Released handles are counted.  Every other operation
// answers empty (no contexts, scripts, functions or hosted objects).
//
// Thread safety: one thread at a time.
//
//   gaxt::TestEngine engine;
//   gaxt::Module     module(&engine);
//   module.addStringValue("platform", "linux");
//   engine.read(0, "platform");            // "string:linux"

#include <zukp_enginenew.h>
#include <zukp_testscriptobject.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class Datum;
}

namespace gaxt {

class TestEngine : public zukp::EngineNew {
  public:
    // One property write, as a script would observe it.
    struct Write {
        const zukp::ScriptObject *d_object;
        std::string               d_name;
        std::string               d_value;  // see `describe`
    };

    // A script object of this engine.
    class Object : public zukp::TestScriptObject {
      public:
        explicit Object(TestEngine *engine) : d_engine_p(engine) {}
        using zukp::TestScriptObject::setField;
        kemd::Datum setField(zukt::CallContext *context,
                             std::string_view   name,
                             const kemd::Datum &value) override;

        // The native function of an object made by `anonymousFunction`
        // (empty for others).
        const zukt::NativeFunction &function() const { return d_function; }

      private:
        friend class TestEngine;

        zukt::NativeFunction d_function;
        TestEngine *d_engine_p;
    };

    TestEngine();
    ~TestEngine() override;

    // "undefined", "null", "object" (a script object), "string:" and the
    // text, or the datum type's name.
    static std::string describe(const kemd::Datum &value);

    // Object `index` in order of creation, and `describe` of its property
    // `name` ("absent" when never written).
    Object     *object(int index) const;
    int         numObjects() const { return int(d_objects.size()); }
    std::string read(int index, std::string_view name) const;

    std::vector<Write> &writes() { return d_writes; }
    int                 numReleased() const { return d_released; }

    using zukp::EngineNew::anonymousFunction;
    kyrma::ManagedPtr<zukp::ScriptObject> anonymousFunction(
                           const zukt::NativeFunction &function) override;
    kyrma::ManagedPtr<zukp::ScriptObject> newObject() override;
    kyrma::ManagedPtr<zukp::ScriptObject> newArray() override;
    kyrma::ManagedPtr<zukp::Context>      createContext() override;
    kyrma::ManagedPtr<zukp::ScriptObject> makeStrongReference(
                                          zukp::ScriptObject *object) override;
    kyrma::ManagedPtr<zukp::ScriptObject> makeWeakReference(
                                  zukp::ScriptObject   *object,
                                  std::function<void()> onCollected) override;
    kyrma::ManagedPtr<zukp::ScriptObject> wrapNativeArray(
                          kyrma::ManagedPtr<zukp::NativeArray> array) override;
    kyrma::ManagedPtr<zukp::ScriptObject> wrapNativeAggregate(
                  kyrma::ManagedPtr<zukp::NativeAggregate> aggregate) override;
    kyrma::ManagedPtr<zukp::ScriptObject> createObject(
                         kyrma::ManagedPtr<zukp::GarbageCollectable> object,
                         std::string_view blueprintName) override;
    void registerBlueprint(std::string_view       name,
                           const zukt::Blueprint &blueprint) override;
    void beginGuard() override;
    void endGuard() override;
    bool hasBlueprint(std::string_view name) override;

  private:
    std::vector<Write>                   d_writes;
    std::vector<std::unique_ptr<Object>> d_objects;
    int                                  d_released;
};

}  // namespace gaxt

#endif
