/*
 * Clones a value by recursive descent into a datum free of script objects. `cloneValue` runs one
 * `Cloner` per call: its `clone` picks a routine by kind, and containers return to `clone` through
 * `addMember` or `addElement` for the values they keep. Script objects and arrays are read through
 * the access table, which drives a visitor that fills a builder; datum arrays and maps are walked
 * with loops. All levels share the depth and the list of objects being walked, so `enter` and
 * `leave` pair up on success. The first failure is recorded with its path, and false passes up.
 */
#include <meft_scriptvalueutil.h>

#include <meft_cloneerrorutil.h>
#include <meft_datumconversionutil.h>
#include <meft_fieldvisitor.h>
#include <meft_objectpath.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

namespace meft {
namespace {

const char k_UNKNOWN_OBJECT[] = "Unknown ScriptObject type";
const char k_UNKNOWN_UDT[]    = "Unknown user defined type";
const char k_TOO_DEEP[]       = "Value nested too deeply";
const char k_CONTAINS_SELF[]  = "Value contains itself";

// The type numbers of the user-defined datums `clone` understands; a user-defined value with
// another number is refused.
enum { e_SCRIPT_OBJECT = 1, e_UNDEFINED = 2 };
enum { e_OBJECT = 0, e_ARRAY = 1, e_FUNCTION = 2 };

// Destroys a datum built in `allocator` unless released first; keeps the
// partial clones of a failed walk from leaking.
class DatumGuard {
  public:
    DatumGuard(kemd::Datum datum, kyrma::Allocator *allocator)
    : d_datum(datum)
    , d_allocator_p(allocator)
    , d_owned(true)
    {}
    DatumGuard(const DatumGuard &)            = delete;
    DatumGuard &operator=(const DatumGuard &) = delete;
    ~DatumGuard()
    {
        if (d_owned) {
            kemd::Datum::destroy(d_datum, d_allocator_p);
        }
    }
    kemd::Datum release()
    {
        d_owned = false;
        return d_datum;
    }

  private:
    kemd::Datum       d_datum;
    kyrma::Allocator *d_allocator_p;
    bool              d_owned;
};

// One clone: the allocators, the failure and the script objects being
// walked from the root to the current value.
class Cloner {
  public:
    Cloner(kyrma::Allocator *allocator,
           kyrma::Allocator *scratch,
           kemd::DatumError *error)
    : d_allocator_p(allocator)
    , d_scratch_p(scratch)
    , d_error_p(error)
    , d_access_p(DatumConversionUtil::scriptObjectAccess())
    , d_depth(0)
    {}

    bool clone(kemd::Datum *result, const ObjectPath *path,
               const kemd::Datum &value);

  private:
    // Records the failure {`code`, lead-in + path + `message`}; false.
    bool fail(int code, std::string_view message, const ObjectPath *path);
    bool failWith(const kemd::Datum &error, const ObjectPath *path)
    {
        const kemd::DatumError e = error.theError();
        return fail(e.code(), e.message(), path);
    }

    // -1 when `value` is not a script object, else its kind (-2 when the
    // access table lacks what the clone reads with, or when it
    // cannot be asked).
    int kindOf(const kemd::Datum &value) const;

    // Whether a member holding `value` is left out of a map.
    bool isSkipped(const kemd::Datum &value) const;

    // Enters one more container level for `object` (null for a datum
    // array or map); false, with the failure recorded, when that is
    // refused.
    bool enter(const void *object, const ObjectPath *path);
    // Undoes one successful `enter`. Failing paths skip it: the `Cloner` is dropped after a
    // failure, so its depth no longer matters.
    void leave() { --d_depth; }

    bool cloneObject(kemd::Datum *result, const ObjectPath *path, void *object);
    bool cloneObjectInOnePass(kemd::Datum *result, const ObjectPath *path,
                              void *object);
    class MemberCloner;
    bool cloneScriptArray(kemd::Datum *result, const ObjectPath *path,
                          void *object);
    bool cloneScriptArrayInOnePass(kemd::Datum *result, const ObjectPath *path,
                                   void *object);
    class ElementCloner;
    bool cloneArray(kemd::Datum *result, const ObjectPath *path,
                    const kemd::Datum &value);
    bool cloneMap(kemd::Datum *result, const ObjectPath *path,
                  const kemd::Datum &value);

    // Clones `value` as the member `key` and appends it to `builder`.
    bool addMember(kemd::DatumMapOwningKeysBuilder *builder,
                   std::string_view key, const ObjectPath *parent,
                   const kemd::Datum &value);
    bool addElement(kemd::DatumArrayBuilder *builder, int index,
                    const ObjectPath *parent, const kemd::Datum &value);

    kyrma::Allocator *d_allocator_p;
    // Memory of failure texts; the recorded error refers to it, so it must outlive the use of
    // `*d_error_p`.
    kyrma::Allocator *d_scratch_p;
    kemd::DatumError *d_error_p;
    const DatumConversionUtil::ScriptObjectAccess *d_access_p;
    int               d_depth;
    // The containers from the root down; entries 0 to `d_depth - 1` are in use. A null entry
    // stands for a datum array or map, which counts toward the depth but takes no part in the
    // self-containment test.
    const void       *d_objects[ScriptValueUtil::k_MAX_DEPTH + 1];
};

bool Cloner::fail(int code, std::string_view message, const ObjectPath *path)
{
    // `message` is replaced by the text with lead-in and path, held in the scratch allocator; the
    // error built next refers to that text and so depends on the scratch memory.
    CloneErrorUtil::addPathToMessage(&message, path, d_scratch_p);
    *d_error_p = kemd::DatumError(code, message);
    return false;
}

int Cloner::kindOf(const kemd::Datum &value) const
{
    if (value.type() != kemd::Datum::e_USERDEFINED
        || value.theUdt().type() != e_SCRIPT_OBJECT) {
        return -1;
    }
    // All three functions are required before an object is touched, even for a function value that
    // needs only `kind`, so a partly filled table yields one uniform refusal.
    if (!d_access_p || !d_access_p->kind || !d_access_p->visitFields
        || !d_access_p->visitElements) {
        return -2;  // the clone reads objects in one pass only
    }
    return d_access_p->kind(value.theUdt().data());
}

// With an incomplete table `kindOf` gives -2, so a function is not skipped here; `clone` then
// refuses it as an unknown script object. Array elements are not put to this test: dropping one
// would shift the indexes after it, so they become NIL.
bool Cloner::isSkipped(const kemd::Datum &value) const
{
    return (value.type() == kemd::Datum::e_USERDEFINED
            && value.theUdt().type() == e_UNDEFINED)
           || kindOf(value) == e_FUNCTION;
}

bool Cloner::enter(const void *object, const ObjectPath *path)
{
    // With a limit of 100, levels 1 to 100 enter at depths 0 to 99; the next container finds depth
    // 100 and is refused. This also keeps the write to `d_objects` below in range.
    if (d_depth >= ScriptValueUtil::k_MAX_DEPTH) {
        return fail(1, k_TOO_DEEP, path);
    }
    if (object) {
        // Only the containers still open are compared, so an object met twice side by side is
        // cloned twice, while one met inside itself is refused. The scan is at most 99 entries
        // long.
        for (int i = 0; i < d_depth; ++i) {
            if (d_objects[i] == object) {
                return fail(1, k_CONTAINS_SELF, path);
            }
        }
    }
    d_objects[d_depth++] = object;
    return true;
}

bool Cloner::clone(kemd::Datum       *result,
                   const ObjectPath  *path,
                   const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_USERDEFINED: {
        const kemd::DatumUdt udt = value.theUdt();
        if (udt.type() == e_UNDEFINED) {
            *result = kemd::Datum::createNull();
            return true;
        }
        if (udt.type() != e_SCRIPT_OBJECT) {
            return fail(1, k_UNKNOWN_UDT, path);
        }
        switch (kindOf(value)) {
          case e_OBJECT:
            return cloneObject(result, path, udt.data());
          case e_ARRAY:
            return cloneScriptArray(result, path, udt.data());
          case e_FUNCTION:
            *result = kemd::Datum::createNull();
            return true;
          default:
            return fail(1, k_UNKNOWN_OBJECT, path);
        }
      }
      case kemd::Datum::e_ARRAY:
        return cloneArray(result, path, value);
      case kemd::Datum::e_MAP:
        return cloneMap(result, path, value);
      default:
        *result = kemd::Datum::clone(value, d_allocator_p);
        return true;
    }
}

bool Cloner::addMember(kemd::DatumMapOwningKeysBuilder *builder,
                       std::string_view                 key,
                       const ObjectPath                *parent,
                       const kemd::Datum               &value)
{
    // The path node lives in this frame, linked to the parent's; it is valid for as long as the
    // nested `clone` runs, which is when `fail` reads it.
    const ObjectPath path(key, parent);
    kemd::Datum      member;
    if (!clone(&member, &path, value)) {
        return false;
    }
    // Until the builder has taken the member nobody else owns it; should `pushBack` throw for lack
    // of memory, the guard destroys it. Release comes after the push for that reason.
    DatumGuard guard(member, d_allocator_p);
    builder->pushBack(key, member);
    guard.release();
    return true;
}

bool Cloner::addElement(kemd::DatumArrayBuilder *builder,
                        int                      index,
                        const ObjectPath        *parent,
                        const kemd::Datum       &value)
{
    const ObjectPath path(index, parent);
    kemd::Datum      element;
    if (!clone(&element, &path, value)) {
        return false;
    }
    DatumGuard guard(element, d_allocator_p);
    builder->append(&element, 1);
    guard.release();
    return true;
}

// Clones the members an object's one-pass read gives into one map; stops
// the read at the first member that fails to clone.
class Cloner::MemberCloner : public FieldVisitor {
  public:
    MemberCloner(Cloner *cloner, const ObjectPath *path)
    : d_cloner_p(cloner)
    , d_path_p(path)
    , d_failed(false)
    {}

    // Must come before the first `visit`: `emplace` replaces an existing builder and would drop
    // the members already in it.
    void expect(int count) override
    {
        // Room for every member at once; keys of about eight bytes.
        const int entries = count < 0 ? 0 : count;
        // The key space is eight bytes per member, capped before the product can overflow `int`:
        // 0x0fffffff entries give 2147483640, while one more would give 2147483648, past the
        // largest `int`, and takes the cap 0x7fffffff.
        d_builder.emplace(entries, entries > 0x0fffffff ? 0x7fffffff
                                                        : entries * 8,
                          d_cloner_p->d_allocator_p);
    }

    bool visit(std::string_view name, const kemd::Datum &value) override
    {
        if (!d_builder) {
            expect(0);
        }
        // Returning true keeps the read going; the key is left out, not stored as NIL.
        if (d_cloner_p->isSkipped(value)) {
            return true;
        }
        d_failed = !d_cloner_p->addMember(&*d_builder, name, d_path_p, value);
        return !d_failed;
    }

    // Whether a member failed to clone (its failure is recorded).
    bool failed() const { return d_failed; }

    kemd::Datum commit()
    {
        // An object without members may never have reached `expect` or `visit`; the empty builder
        // makes it an empty map, not NIL.
        if (!d_builder) {
            expect(0);
        }
        return d_builder->commit();
    }

  private:
    Cloner                                        *d_cloner_p;
    const ObjectPath                              *d_path_p;
    std::optional<kemd::DatumMapOwningKeysBuilder> d_builder;
    bool                                           d_failed;
};

bool Cloner::cloneObjectInOnePass(kemd::Datum      *result,
                                  const ObjectPath *path,
                                  void             *object)
{
    MemberCloner       members(this, path);
    kemd::ManagedDatum holder(d_allocator_p);
    d_access_p->visitFields(object, &members, &holder);
    // A member's failure is tested first because its text is already recorded with the member's
    // longer path; going on to the holder could replace it with the object's.
    if (members.failed()) {
        return false;
    }
    // The read itself failed, for instance in a getter. The visitor does not know which member
    // that was, so the error names the object's path: a throwing `x` in `settings` is reported at
    // `settings`, not `settings.x`.
    if (holder.datum().type() == kemd::Datum::e_ERROR) {
        return failWith(holder.datum(), path);
    }
    *result = members.commit();
    leave();
    return true;
}

bool Cloner::cloneObject(kemd::Datum *result, const ObjectPath *path,
                         void *object)
{
    // Members are cloned while the read runs, so the object must be in `d_objects` before it
    // starts; otherwise a member that leads back to it would not be caught at once.
    if (!enter(object, path)) {
        return false;
    }
    return cloneObjectInOnePass(result, path, object);
}

// Clones the elements an array's one-pass read gives into one array;
// stops the read at the first element that fails to clone.
class Cloner::ElementCloner : public ElementVisitor {
  public:
    ElementCloner(Cloner *cloner, const ObjectPath *path)
    : d_cloner_p(cloner)
    , d_path_p(path)
    , d_visited(0)
    , d_failed(false)
    {}

    void expect(int count) override
    {
        d_builder.emplace(count < 0 ? 0 : count, d_cloner_p->d_allocator_p);
    }

    bool visit(int index, const kemd::Datum &value) override
    {
        if (!d_builder) {
            expect(0);
        }
        ++d_visited;
        d_failed = !d_cloner_p->addElement(&*d_builder, index, d_path_p,
                                           value);
        return !d_failed;
    }

    // Whether an element failed to clone (its failure is recorded).
    bool failed() const { return d_failed; }

    // Whether the length was read (the elements' reads began).
    bool started() const { return d_builder.has_value(); }

    // The index of the element a failed read was reading.
    int failedIndex() const { return d_visited; }

    kemd::Datum commit()
    {
        if (!d_builder) {
            expect(0);
        }
        return d_builder->commit();
    }

  private:
    Cloner                                *d_cloner_p;
    const ObjectPath                      *d_path_p;
    std::optional<kemd::DatumArrayBuilder> d_builder;
    int                                    d_visited;
    bool                                   d_failed;
};

bool Cloner::cloneScriptArrayInOnePass(kemd::Datum      *result,
                                       const ObjectPath *path,
                                       void             *object)
{
    ElementCloner      elements(this, path);
    kemd::ManagedDatum holder(d_allocator_p);
    d_access_p->visitElements(object, &elements, &holder);
    if (elements.failed()) {
        return false;
    }
    if (holder.datum().type() == kemd::Datum::e_ERROR) {
        // Without a builder neither `expect` nor `visit` was called, so no element can be blamed
        // and the array's own path is used.
        if (!elements.started()) {
            return failWith(holder.datum(), path);  // the length itself
        }
        // Elements arrive in order from 0, so the count of visits is the index of the one whose
        // read failed: after element 0 the count is 1 and the error names `[1]`.
        const ObjectPath elementPath(elements.failedIndex(), path);
        return failWith(holder.datum(), &elementPath);
    }
    *result = elements.commit();
    leave();
    return true;
}

bool Cloner::cloneScriptArray(kemd::Datum *result, const ObjectPath *path,
                              void *object)
{
    if (!enter(object, path)) {
        return false;
    }
    return cloneScriptArrayInOnePass(result, path, object);
}

bool Cloner::cloneArray(kemd::Datum *result, const ObjectPath *path,
                        const kemd::Datum &value)
{
    // Datum arrays and maps enter with null: they count as a level, but carry no object identity
    // to compare.
    if (!enter(nullptr, path)) {
        return false;
    }
    const kemd::DatumArrayRef elements = value.theArray();
    kemd::DatumArrayBuilder   builder(elements.length(), d_allocator_p);
    for (int i = 0; i < elements.length(); ++i) {
        if (!addElement(&builder, i, path, elements[i])) {
            return false;
        }
    }
    *result = builder.commit();
    leave();
    return true;
}

bool Cloner::cloneMap(kemd::Datum *result, const ObjectPath *path,
                      const kemd::Datum &value)
{
    if (!enter(nullptr, path)) {
        return false;
    }
    const kemd::DatumMapRef         entries = value.theMap();
    kemd::DatumMapOwningKeysBuilder builder(0, 0, d_allocator_p);
    for (const kemd::DatumMapEntry &entry : entries) {
        if (isSkipped(entry.value())) {
            continue;
        }
        if (!addMember(&builder, entry.key(), path, entry.value())) {
            return false;
        }
    }
    *result = builder.commit();
    leave();
    return true;
}

}  // close unnamed namespace

bool ScriptValueUtil::cloneValue(kemd::Datum       *result,
                                 kemd::DatumError  *error,
                                 kyrma::Allocator  *allocator,
                                 kyrma::Allocator  *scratch,
                                 const ObjectPath  *path,
                                 const kemd::Datum &value)
{
    KYRS_ASSERT(result);
    KYRS_ASSERT(error);
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(allocator);
    Cloner            cloner(a, kyrma::DefaultAllocator::orDefault(scratch),
                             error);
    kemd::Datum       clone;
    if (!cloner.clone(&clone, path, value)) {
        return false;
    }
    *result = clone;
    return true;
}

void ScriptValueUtil::clone(kemd::ManagedDatum *result,
                            const ObjectPath   *path,
                            const kemd::Datum  &value)
{
    KYRS_ASSERT(result);
    kyrma::Allocator *allocator = result->allocator();
    // Holds the error text while it is copied into the ERROR datum below, so it has to be declared
    // outside the branch that reads `error`.
    kemma::LocalSequentialAllocator<64> scratch(allocator);
    kemd::Datum      clone;
    kemd::DatumError error;
    // The walk is finished before `adopt` replaces the old value, so `value` may refer to data
    // that `result` holds.
    if (cloneValue(&clone, &error, allocator, &scratch, path, value)) {
        result->adopt(clone);
    }
    else {
        result->adopt(kemd::Datum::createError(error.code(), error.message(),
                                               allocator));
    }
}

}  // namespace meft
