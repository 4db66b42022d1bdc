#include <meft_scriptvalueutil.h>

#include <meft_cloneerrorutil.h>
#include <meft_datumconversionutil.h>
#include <meft_objectpath.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace meft {
namespace {

const char k_UNKNOWN_OBJECT[] = "Unknown ScriptObject type";
const char k_UNKNOWN_UDT[]    = "Unknown user defined type";
const char k_TOO_DEEP[]       = "Value nested too deeply";
const char k_CONTAINS_SELF[]  = "Value contains itself";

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

    // -1 when `value` is not a script object, else its kind (-2 when it
    // cannot be asked).
    int kindOf(const kemd::Datum &value) const;

    // Whether a member holding `value` is left out of a map.
    bool isSkipped(const kemd::Datum &value) const;

    // Enters one more container level for `object` (null for a datum
    // array or map); false, with the failure recorded, when that is
    // refused.
    bool enter(const void *object, const ObjectPath *path);
    void leave() { --d_depth; }

    bool cloneObject(kemd::Datum *result, const ObjectPath *path, void *object);
    bool cloneScriptArray(kemd::Datum *result, const ObjectPath *path,
                          void *object);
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
    kyrma::Allocator *d_scratch_p;
    kemd::DatumError *d_error_p;
    const DatumConversionUtil::ScriptObjectAccess *d_access_p;
    int               d_depth;
    const void       *d_objects[ScriptValueUtil::k_MAX_DEPTH + 1];
};

bool Cloner::fail(int code, std::string_view message, const ObjectPath *path)
{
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
    if (!d_access_p || !d_access_p->kind) {
        return -2;
    }
    return d_access_p->kind(value.theUdt().data());
}

bool Cloner::isSkipped(const kemd::Datum &value) const
{
    return (value.type() == kemd::Datum::e_USERDEFINED
            && value.theUdt().type() == e_UNDEFINED)
           || kindOf(value) == e_FUNCTION;
}

bool Cloner::enter(const void *object, const ObjectPath *path)
{
    if (d_depth >= ScriptValueUtil::k_MAX_DEPTH) {
        return fail(1, k_TOO_DEEP, path);
    }
    if (object) {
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
    const ObjectPath path(key, parent);
    kemd::Datum      member;
    if (!clone(&member, &path, value)) {
        return false;
    }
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

bool Cloner::cloneObject(kemd::Datum *result, const ObjectPath *path,
                         void *object)
{
    if (!enter(object, path)) {
        return false;
    }
    std::pmr::vector<std::pmr::string> names(d_allocator_p);
    kemd::ManagedDatum                 holder(d_allocator_p);
    d_access_p->fieldNames(object, &names, &holder);
    if (holder.datum().type() == kemd::Datum::e_ERROR) {
        return failWith(holder.datum(), path);
    }
    // Room for every member at once: the names are known before the walk.
    std::size_t keyBytes = 0;
    for (const std::pmr::string &name : names) {
        keyBytes += name.size();
    }
    kemd::DatumMapOwningKeysBuilder builder(
        int(names.size()), keyBytes > 0x7fffffff ? 0x7fffffff : int(keyBytes),
        d_allocator_p);
    for (const std::pmr::string &name : names) {
        holder.clear();
        d_access_p->getField(object, name, &holder);
        if (holder.datum().type() == kemd::Datum::e_ERROR) {
            return failWith(holder.datum(), path);
        }
        if (isSkipped(holder.datum())) {
            continue;
        }
        if (!addMember(&builder, name, path, holder.datum())) {
            return false;
        }
    }
    *result = builder.commit();
    leave();
    return true;
}

bool Cloner::cloneScriptArray(kemd::Datum *result, const ObjectPath *path,
                              void *object)
{
    if (!enter(object, path)) {
        return false;
    }
    kemd::ManagedDatum holder(d_allocator_p);
    d_access_p->numberOfElements(object, &holder);
    const kemd::Datum &count = holder.datum();
    if (count.type() == kemd::Datum::e_ERROR) {
        return failWith(count, path);
    }
    long long length = 0;
    if (count.type() == kemd::Datum::e_INTEGER) {
        length = count.theInteger();
    }
    else if (count.type() == kemd::Datum::e_INTEGER64) {
        length = count.theInteger64();
    }
    else if (count.type() == kemd::Datum::e_DOUBLE) {
        length = (long long)count.theDouble();
    }
    const int n = length < 0 ? 0 : length > 0x7fffffff ? 0x7fffffff
                                                         : int(length);
    kemd::DatumArrayBuilder builder(n, d_allocator_p);
    for (int i = 0; i < n; ++i) {
        holder.clear();
        d_access_p->getElement(object, i, &holder);
        if (holder.datum().type() == kemd::Datum::e_ERROR) {
            const ObjectPath elementPath(i, path);
            return failWith(holder.datum(), &elementPath);
        }
        if (!addElement(&builder, i, path, holder.datum())) {
            return false;
        }
    }
    *result = builder.commit();
    leave();
    return true;
}

bool Cloner::cloneArray(kemd::Datum *result, const ObjectPath *path,
                        const kemd::Datum &value)
{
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
    kemma::LocalSequentialAllocator<64> scratch(allocator);
    kemd::Datum      clone;
    kemd::DatumError error;
    if (cloneValue(&clone, &error, allocator, &scratch, path, value)) {
        result->adopt(clone);
    }
    else {
        result->adopt(kemd::Datum::createError(error.code(), error.message(),
                                               allocator));
    }
}

}  // namespace meft
