#ifndef INCLUDED_ZUKP_TESTSCRIPTOBJECT
#define INCLUDED_ZUKP_TESTSCRIPTOBJECT

// A script object for tests, with no engine behind it: a plain object
// with fields (kept in the order they were first set), an array with
// elements, or a function that runs a native function.  It follows the
// engine's rules of which kinds accept which operation (WRONG_OBJECT_TYPE
// naming "object", "array" or "function" otherwise), returns copies of its
// values in the call context's allocator, and can be told to fail: every
// operation at once (as a disposed engine would), or the reading of one
// field (as a throwing getter would).  Tests of readers, converters and
// invokers build their arguments from it; it is a new-style implementation
// (`zukp::ScriptObjectNew`), so both forms of every operation work.
//
// Thread safety: one thread at a time.
//
//   zukp::TestScriptObject options(zukp::ScriptObject::e_OBJECT, allocator);
//   options.putField("width", kemd::Datum::createInteger(3));
//   kemd::Datum argument = zuku::DatumUtil::createScriptObject(&options);

#include <zukp_scriptobjectnew.h>

#include <zukt_nativefunction.h>

#include <kemd_manageddatum.h>

#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace zukp {

class TestScriptObject : public ScriptObjectNew {
  public:
    // An empty value of `kind` (`e_OBJECT`, `e_ARRAY` or `e_FUNCTION`);
    // values are kept in `basicAllocator` (null: the default allocator).
    explicit TestScriptObject(int               kind          = e_OBJECT,
                              kyrma::Allocator *basicAllocator = nullptr);
    TestScriptObject(const TestScriptObject &)            = delete;
    TestScriptObject &operator=(const TestScriptObject &) = delete;
    ~TestScriptObject() override;

    // Contents (the test's side; no kind checks).

    // Sets the field `name` to a copy of `value`.
    void putField(std::string_view name, const kemd::Datum &value);

    // Appends a copy of `value` to the elements.
    void pushElement(const kemd::Datum &value);

    // What `call` runs (with this object's 'this' argument passed on).
    void setFunction(zukt::NativeFunction function);

    // What `hostedObject` returns.
    void setHostedObject(GarbageCollectable *object);

    // From now on every operation stores {`code`, `message`} and fails.
    void failEverything(int code, std::string_view message);

    // From now on reading the field `name` stores {`code`, `message`}.
    void failField(std::string_view name, int code, std::string_view message);

    // The value of the field `name` (null when not set), and the elements.
    const kemd::Datum *field(std::string_view name) const;
    int                numElements() const { return int(d_elements.size()); }
    const kemd::Datum &element(int index) const
    {
        return d_elements[std::size_t(index)].datum();
    }

    // How many operations (of either form) reached this object.
    int numOperations() const { return d_numOperations; }

    // The script-object protocol (call-context forms).
    using ScriptObjectNew::call;
    using ScriptObjectNew::fieldNames;
    using ScriptObjectNew::getElement;
    using ScriptObjectNew::getField;
    using ScriptObjectNew::hasField;
    using ScriptObjectNew::numberOfElements;
    using ScriptObjectNew::setElement;
    using ScriptObjectNew::setField;

    kemd::Datum call(ScriptObject         *thisObject,
                     zukt::CallContext    *context,
                     const zukt::CallArgs &arguments) override;
    kemd::Datum setElement(zukt::CallContext *context,
                           int                index,
                           const kemd::Datum &value) override;
    kemd::Datum setField(zukt::CallContext *context,
                         std::string_view   name,
                         const kemd::Datum &value) override;
    kemd::Datum getField(zukt::CallContext *context,
                         std::string_view   name) override;
    kemd::Datum getElement(zukt::CallContext *context, int index) override;
    kemd::Datum hasField(zukt::CallContext *context,
                         std::string_view   name) override;
    bool        fieldNames(zukt::CallContext                  *context,
                           std::pmr::vector<std::pmr::string> *names) override;
    kemd::Datum numberOfElements(zukt::CallContext *context) override;

    // One pass over the elements, as an engine reads its arrays: one
    // operation, each element handed over as it is kept (valid during its
    // call, while the visitor does not write this array).  It does not
    // call `getElement`: a subclass that changes the reads of elements
    // changes this too (`ScriptObject::visitElements` reads through them).
    using ScriptObjectNew::visitElements;
    const kemd::Datum &visitElements(meft::ElementVisitor *visitor,
                                     kemd::ManagedDatum   *result) override;

    // The leading numbers of an array as its one pass hands them over,
    // counted as one operation; -1, not counted, for a value that is not
    // an array or that fails (its other reads give the refusal).
    int readNumbers(kemd::Datum *numbers, int capacity, int *length) override;

    int         kind() const override { return d_kind; }
    GarbageCollectable *hostedObject() const override
    {
        return d_hostedObject_p;
    }

  private:
    struct Field {
        std::pmr::string   d_name;
        kemd::ManagedDatum d_value;
    };

    struct Failure {
        int              d_code;
        std::pmr::string d_message;
    };

    // Counts the operation; stores the general failure, or the
    // unsupported-operation error unless this is of `acceptedKind`.
    // Returns whether the operation may go on.  Inline: a callback called
    // once per change passes here, and the refusal stays out of line.
    bool admit(zukt::CallContext *context, int acceptedKind)
    {
        ++d_numOperations;
        if (!d_failure && d_kind == acceptedKind) [[likely]] {
            return true;
        }
        refuse(context);
        return false;
    }

    // What `admit` stores when the operation may not go on (a failure,
    // or another kind than the accepted one).  Cold, and known to end in a
    // refusal: an admitted call then keeps no registers for it.
    [[gnu::cold]] void refuse(zukt::CallContext *context);

    Field *findField(std::string_view name);

    kyrma::Allocator                     *d_allocator_p;
    int                                   d_kind;
    std::pmr::vector<Field>               d_fields;
    std::pmr::vector<kemd::ManagedDatum>  d_elements;
    std::pmr::vector<Field>               d_fieldFailures;  // code in value
    zukt::NativeFunction                  d_function;
    GarbageCollectable                   *d_hostedObject_p;
    std::optional<Failure>                d_failure;
    int                                   d_numOperations;
};

}  // namespace zukp

#endif
