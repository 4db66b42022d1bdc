#ifndef INCLUDED_ZUKP_SCRIPTOBJECT
#define INCLUDED_ZUKP_SCRIPTOBJECT

// A handle on one script value that crossed into native code: an object,
// an array or a function.  Native code never holds engine handles; it holds
// these, and calls, reads and writes script values through them.  The
// engine owns every script object (a value reaches native code as a
// USERDEFINED datum of type code 1 pointing here, see zukt_scriptvalue.h);
// native code keeps one beyond the current call only through
// `zukp::Engine::makeStrongReference`.
//
// Every operation has two forms, and a caller may use either:
// - the call-context form (a `zukt::CallContext *`): a failure is stored in
//   the context and the result is nil (false for `fieldNames`); results
//   live in the context's allocator;
// - the plain form (a `kemd::ManagedDatum *` result holder): the result, or
//   an ERROR datum, is left in the holder and a reference to the holder's
//   datum is returned.
// Here the plain forms are abstract and each call-context form forwards to
// its plain form: an old implementation derives from this class and
// implements the plain forms.  A new implementation derives from
// `zukp::ScriptObjectNew`, whose plain forms forward to the call-context
// forms, and implements those.  A class that implements neither form of an
// operation fails a contract check and the call when it is used (see
// zukp_forwardingutil.h).  Implementations that override only one overload
// of a name should bring the others into scope (`using`) for callers that
// hold the derived type.
//
// Each operation accepts some kinds of value only and stores
// WRONG_OBJECT_TYPE for the others; every operation refuses with
// UNSPECIFIED_ERROR during the engine's garbage collection and after the
// engine is disposed.  Exceptions of the script are stored with code 1.
//
// Thread safety: the script thread only.
//
//   kemd::Datum callback = options.datum();  // a function from the script
//   zukp::ScriptObject *f = static_cast<zukp::ScriptObject *>(callback.theUdt().data());
//   kemd::Datum result = f->call(nullptr, context, zukt::CallArgs(args, 2));

#include <kemd_datum.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kemd {
class ManagedDatum;
}
namespace meft {
class ElementVisitor;
class FieldVisitor;
}
namespace zukt {
class CallArgs;
class CallContext;
}

namespace zukp {

class GarbageCollectable;

class ScriptObject {
  public:
    // The answers of `kind`.
    enum Kind { e_OBJECT = 0, e_ARRAY = 1, e_FUNCTION = 2 };

    virtual ~ScriptObject();

    // Calls the value as a function with `thisObject` as 'this' (null: the
    // global object) and the arguments; the result is the function's
    // return value.  A script exception stores code 1 with the formatted
    // script error (`zukt::ScriptError::format`).  Functions only.
    virtual const kemd::Datum &call(ScriptObject       *thisObject,
                                    const kemd::Datum  *arguments,
                                    int                 numArguments,
                                    kemd::ManagedDatum *result) = 0;
    virtual kemd::Datum call(ScriptObject         *thisObject,
                             zukt::CallContext    *context,
                             const zukt::CallArgs &arguments);

    // Writes element `index` of an array; the result is nil.
    virtual const kemd::Datum &setElement(int                 index,
                                          const kemd::Datum  &value,
                                          kemd::ManagedDatum *result) = 0;
    virtual kemd::Datum setElement(zukt::CallContext *context,
                                   int                index,
                                   const kemd::Datum &value);

    // Writes the field `name` (UTF-8) of an object; the result is nil.
    virtual const kemd::Datum &setField(std::string_view    name,
                                        const kemd::Datum  &value,
                                        kemd::ManagedDatum *result) = 0;
    virtual kemd::Datum setField(zukt::CallContext *context,
                                 std::string_view   name,
                                 const kemd::Datum &value);

    // Reads the field `name` of an object.
    virtual const kemd::Datum &getField(std::string_view    name,
                                        kemd::ManagedDatum *result) = 0;
    virtual kemd::Datum getField(zukt::CallContext *context,
                                 std::string_view   name);

    // Reads element `index` of an array.
    virtual const kemd::Datum &getElement(int                 index,
                                          kemd::ManagedDatum *result) = 0;
    virtual kemd::Datum getElement(zukt::CallContext *context, int index);

    // Whether an object has the field `name`: a BOOLEAN datum.
    virtual const kemd::Datum &hasField(std::string_view    name,
                                        kemd::ManagedDatum *result) = 0;
    virtual kemd::Datum hasField(zukt::CallContext *context,
                                 std::string_view   name);

    // Replaces `*names` with the property names of an object (UTF-8).  The
    // plain form's result is nil or the error; the call-context form
    // returns false when it stored an error.
    virtual const kemd::Datum &fieldNames(
                                std::pmr::vector<std::pmr::string> *names,
                                kemd::ManagedDatum                 *result) = 0;
    virtual bool fieldNames(zukt::CallContext                  *context,
                            std::pmr::vector<std::pmr::string> *names);

    // Reads an object's fields in one pass, in the order of `fieldNames`:
    // `visitor` is told how many there are, then gets each UTF-8 name and
    // value (valid during its call only) until it returns false.  The
    // result is nil, or the error of the read that failed (the walk ends
    // there).  The default reads `fieldNames`, then `getField` for each;
    // implementations over an engine do it in one pass, which saves a
    // lookup per field.
    virtual const kemd::Datum &visitFields(meft::FieldVisitor *visitor,
                                           kemd::ManagedDatum *result);

    // Reads an array's elements in one pass: `visitor` is told the length
    // (`numberOfElements`), then gets each element in turn until it returns
    // false.  The result is nil, or the error of the read that failed.  The
    // default reads `numberOfElements`, then `getElement` for each.
    virtual const kemd::Datum &visitElements(meft::ElementVisitor *visitor,
                                             kemd::ManagedDatum   *result);

    // Reads an array's leading numbers in one step, for writers that store
    // them as they are: its length (what `numberOfElements` gives) into
    // `*length`, and its first elements, while each is a number held in
    // its word (`kemd::Datum::isOwnCopy`), into `numbers`, at most
    // `capacity`; returns how many it copied.  It runs no script.  -1,
    // nothing read, when the object does not serve such reads (the
    // default) or cannot serve this one (not an array, a failure): the
    // caller then reads as it would without it.
    virtual int readNumbers(kemd::Datum *numbers, int capacity, int *length);

    // The number of elements of an array: an INTEGER datum.
    virtual const kemd::Datum &numberOfElements(kemd::ManagedDatum *result)
                                                                         = 0;
    virtual kemd::Datum numberOfElements(zukt::CallContext *context);

    // What the value is: `e_OBJECT`, `e_ARRAY` or `e_FUNCTION`.
    virtual int kind() const = 0;

    // The native object this value hosts (made by
    // `zukp::Engine::createObject`), or null for a plain script value.
    virtual GarbageCollectable *hostedObject() const = 0;
};

}  // namespace zukp

#endif
