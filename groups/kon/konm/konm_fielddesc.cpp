/*
 * Manages a field description whose default value lives in raw storage inside the object. That
 * storage holds a value of the current type's scalar base at all times, even when flagged as null,
 * and d_elemType says which descriptor must destroy it. Type and storage therefore have to change
 * together, and replacements are built before the old value goes.
 */
#include <konm_fielddesc.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>

#include <kyrma_defaultallocator.h>

namespace {

const konm_Descriptor *base(int type)
{
    return konm_Descriptor::forScalarBase(type);
}

// The string needs no line here, because k_MAX_SCALAR_SIZE is computed from its size.
static_assert(sizeof(kemt::DatetimeTz) <= konm_FieldDesc::k_MAX_SCALAR_SIZE
              && sizeof(kemt::TimeTz) <= konm_FieldDesc::k_MAX_SCALAR_SIZE
              && sizeof(kemt::DateTz) <= konm_FieldDesc::k_MAX_SCALAR_SIZE
              && sizeof(kemt::Datetime) <= konm_FieldDesc::k_MAX_SCALAR_SIZE
              && sizeof(kemdfp::Decimal64)
                     <= konm_FieldDesc::k_MAX_SCALAR_SIZE,
              "every scalar value fits a default value's storage");

}  // namespace

konm_FieldDesc::konm_FieldDesc(kyrma::Allocator *basicAllocator)
: konm_FieldDesc(konm_ElemType::TABLE, basicAllocator)
{
}

konm_FieldDesc::konm_FieldDesc(int elemType, kyrma::Allocator *basicAllocator)
: d_elemType(elemType)
, d_flags(k_DEFAULT_VALUE_IS_NULL)
, d_formattingMode(0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    base(d_elemType)->unsetConstruct(d_defaultValue, 0, d_allocator_p);
}

// The original's allocator is not taken over; without an argument the copy uses the default one.
konm_FieldDesc::konm_FieldDesc(const konm_FieldDesc &original,
                               kyrma::Allocator     *basicAllocator)
: d_elemType(original.d_elemType)
, d_flags(original.d_flags)
, d_formattingMode(original.d_formattingMode)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    base(d_elemType)->copyConstruct(d_defaultValue, original.d_defaultValue,
                                    0, d_allocator_p);
}

konm_FieldDesc::~konm_FieldDesc()
{
    base(d_elemType)->destroy(d_defaultValue);
}

konm_FieldDesc &konm_FieldDesc::operator=(const konm_FieldDesc &rhs)
{
    if (this != &rhs) {
        // Copying is the step that can run out of memory, so it comes first and a failure leaves
        // this object as it was. Using d_allocator_p keeps the new value on this object's own
        // allocator.
        konm_FieldDesc copy(rhs, d_allocator_p);
        // Must run before d_elemType changes, as the old type selects the descriptor that destroys
        // the old value.
        base(d_elemType)->destroy(d_defaultValue);
        d_elemType       = copy.d_elemType;
        d_flags          = copy.d_flags;
        d_formattingMode = copy.d_formattingMode;
        base(d_elemType)->move(d_defaultValue, copy.d_defaultValue);
        copy.d_elemType = konm_ElemType::TABLE;   // nothing left to destroy
    }
    return *this;
}

void konm_FieldDesc::reset()
{
    // Goes first: TABLE has no scalar value, so no default made with the old allocator remains
    // when d_allocator_p is replaced below.
    setElemType(konm_ElemType::TABLE);
    d_flags          = k_DEFAULT_VALUE_IS_NULL;
    d_formattingMode = 0;
    d_allocator_p    = kyrma::DefaultAllocator::orDefault(nullptr);
}

void konm_FieldDesc::setElemType(int elemType)
{
    // Build the new default before dropping the old one.
    alignas(8) unsigned char value[k_MAX_SCALAR_SIZE];
    base(elemType)->unsetConstruct(value, 0, d_allocator_p);
    base(d_elemType)->destroy(d_defaultValue);
    base(elemType)->move(d_defaultValue, value);
    d_elemType = elemType;
    // Leaves the nullable bit and the formatting mode alone: flags 1 (nullable, with a default)
    // become 3.
    d_flags   |= k_DEFAULT_VALUE_IS_NULL;
}

void konm_FieldDesc::setIsNullable(bool isNullable)
{
    d_flags = isNullable ? (d_flags | k_NULLABLE) : (d_flags & ~k_NULLABLE);
}

konm_ElemRef konm_FieldDesc::defaultValue()
{
    // The reference works on d_flags itself, so makeNonNull() on it turns flags 2 into 0 and
    // hasDefaultValue() becomes true.
    return konm_ElemRef(d_defaultValue, base(d_elemType), &d_flags, 1);
}

konm_ConstElemRef konm_FieldDesc::defaultValue() const
{
    return konm_ConstElemRef(d_defaultValue, base(d_elemType), &d_flags, 1);
}
