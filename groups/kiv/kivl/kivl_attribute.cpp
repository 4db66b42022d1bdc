/*
 * Builds, changes, compares and prints a name/value pair in which the kind field tells which of
 * three value fields counts. The value constructors delegate to the name-only one and then call
 * setValue, so that the kind and its field are set together. Printing and equality switch on the
 * kind and leave the other fields unread.
 */
#include <kivl_attribute.h>

#include <kyrma_defaultallocator.h>

#include <cstring>
#include <ostream>

kivl_Attribute::kivl_Attribute(const char *name, kyrma::Allocator *basicAllocator)
: d_name_p(name)
, d_kind(e_NONE)
, d_int32(0)
, d_int64(0)
, d_string(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kivl_Attribute::kivl_Attribute(const char       *name,
                               int               value,
                               kyrma::Allocator *basicAllocator)
: kivl_Attribute(name, basicAllocator)
{
    setValue(value);
}

kivl_Attribute::kivl_Attribute(const char       *name,
                               std::int64_t      value,
                               kyrma::Allocator *basicAllocator)
: kivl_Attribute(name, basicAllocator)
{
    setValue(value);
}

kivl_Attribute::kivl_Attribute(const char       *name,
                               std::string_view  value,
                               kyrma::Allocator *basicAllocator)
: kivl_Attribute(name, basicAllocator)
{
    setValue(value);
}

// The copy shares the name pointer but takes its string memory from the argument, not from the
// original: null means the default allocator, whatever the original used.
kivl_Attribute::kivl_Attribute(const kivl_Attribute &original,
                               kyrma::Allocator     *basicAllocator)
: d_name_p(original.d_name_p)
, d_kind(original.d_kind)
, d_int32(original.d_int32)
, d_int64(original.d_int64)
, d_string(original.d_string,
           kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kivl_Attribute &kivl_Attribute::operator=(const kivl_Attribute &rhs)
{
    d_name_p = rhs.d_name_p;
    d_kind   = rhs.d_kind;
    d_int32  = rhs.d_int32;
    d_int64  = rhs.d_int64;
    // The string copies the characters but keeps its own memory resource, so assignment does not
    // move this attribute to the allocator of rhs.
    d_string = rhs.d_string;
    return *this;
}

kivl_Attribute::~kivl_Attribute() = default;

void kivl_Attribute::setValue(int value)
{
    d_kind  = e_INT32;
    d_int32 = value;
    // Empties the string but keeps its capacity. d_int64 may still hold an older number, which the
    // kind hides.
    d_string.clear();
}

void kivl_Attribute::setValue(std::int64_t value)
{
    d_kind  = e_INT64;
    d_int64 = value;
    d_string.clear();
}

void kivl_Attribute::setValue(std::string_view value)
{
    d_kind = e_STRING;
    d_string.assign(value);
}

std::ostream &kivl_Attribute::print(std::ostream &stream) const
{
    stream << "[ " << (d_name_p ? d_name_p : "") << " = ";
    // e_NONE has no case, so nothing is written between the separators, which leaves two spaces
    // before the bracket.
    switch (d_kind) {
      case e_INT32:  stream << d_int32; break;
      case e_INT64:  stream << d_int64; break;
      case e_STRING: stream << d_string; break;
    }
    return stream << " ]";
}

bool operator==(const kivl_Attribute &lhs, const kivl_Attribute &rhs)
{
    // strcmp needs non-null text, so a null name compares as an empty one, just as it prints.
    const char *lhsName = lhs.name() ? lhs.name() : "";
    const char *rhsName = rhs.name() ? rhs.name() : "";
    if (std::strcmp(lhsName, rhsName) != 0 || lhs.kind() != rhs.kind()) {
        return false;
    }
    // The kinds are equal here, so one switch picks the field for both sides.
    switch (lhs.kind()) {
      case kivl_Attribute::e_INT32:
        return lhs.int32Value() == rhs.int32Value();
      case kivl_Attribute::e_INT64:
        return lhs.int64Value() == rhs.int64Value();
      case kivl_Attribute::e_STRING:
        return lhs.stringValue() == rhs.stringValue();
    }
    // Reached when neither side has a value: equal names are then enough.
    return true;
}

std::ostream &operator<<(std::ostream &stream, const kivl_Attribute &attribute)
{
    return attribute.print(stream);
}
