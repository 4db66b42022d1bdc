/*
 * Turns a field description into a field definition that owns its own copy of the default value.
 * The element type picks the descriptor that copies, exposes and destroys the raw storage, and it
 * also decides how the untyped constraint pointer may be read. The type is therefore fixed at
 * construction, while the nullable flag can still change.
 */
#include <konm_fielddef.h>

#include <konm_descriptor.h>
#include <konm_elemtype.h>

#include <cstring>

konm_FieldDef::konm_FieldDef(const konm_FieldDesc &desc,
                             const char           *name,
                             int                   id,
                             const void           *constraint,
                             kyrma::Allocator     *allocator)
: d_elemType(desc.elemType())
, d_flags(std::uint32_t(desc.flags()))
, d_formattingMode(desc.formattingMode())
, d_name_p(name)
, d_nameLength(name ? int(std::strlen(name)) : 0)
, d_id(id)
, d_constraint_p(constraint)
{
    // Copied even when the flags mark the default as null, so the storage holds a value the
    // destructor can destroy without a test.
    konm_Descriptor::forScalarBase(d_elemType)->copyConstruct(
                                                 d_defaultValue,
                                                 desc.defaultValue().data(),
                                                 0,
                                                 allocator);
}

konm_FieldDef::~konm_FieldDef()
{
    konm_Descriptor::forScalarBase(d_elemType)->destroy(d_defaultValue);
}

void konm_FieldDef::setIsNullable(bool isNullable)
{
    const std::uint32_t bit = konm_FieldDesc::k_NULLABLE;
    d_flags = isNullable ? (d_flags | bit) : (d_flags & ~bit);
}

const konm_RecordDef *konm_FieldDef::recordConstraint() const
{
    // The type check guards the cast: a STRING field's pointer may refer to an enumeration and
    // must not be read as a record.
    return konm_ElemType::isAggregateType(d_elemType)
             ? static_cast<const konm_RecordDef *>(d_constraint_p)
             : nullptr;
}

const konm_EnumerationDef *konm_FieldDef::enumerationConstraint() const
{
    switch (d_elemType) {
      case konm_ElemType::INT:
      case konm_ElemType::STRING:
      case konm_ElemType::INT_ARRAY:
      case konm_ElemType::STRING_ARRAY:
        return static_cast<const konm_EnumerationDef *>(d_constraint_p);
      // A constraint given for another type, such as BOOL, stays hidden here.
      default:
        return nullptr;
    }
}

konm_ConstElemRef konm_FieldDef::defaultValue() const
{
    return konm_ConstElemRef(d_defaultValue,
                             konm_Descriptor::forScalarBase(d_elemType),
                             &d_flags,
                             1);
}
