#ifndef INCLUDED_KONM_FIELDDEF
#define INCLUDED_KONM_FIELDDEF

// One field of a record definition (konm_RecordDef): element type, flags
// (bit 0 nullable, bit 1 no default value), default value, formatting
// mode, optional name and id (-2147483648 for none), and a constraint: a
// record of the same schema for LIST, TABLE, CHOICE and CHOICE_ARRAY
// fields, an enumeration for INT, STRING, INT_ARRAY and STRING_ARRAY
// fields.  Field definitions are created by `konm_RecordDef::appendField`
// in the schema's write-once allocator and live until the schema is
// cleared or destroyed.
//
// Thread safety: read from any number of threads once the schema is built.
//
//   const konm_FieldDef *field = record->lookupField("count");
//   if (field->hasDefaultValue()) { field->defaultValue().print(std::cout); }

#include <konm_elemref.h>
#include <konm_fielddesc.h>

#include <climits>
#include <cstdint>

namespace kyrma { class Allocator; }

class konm_EnumerationDef;
class konm_RecordDef;

class konm_FieldDef {
  public:
    static constexpr int k_NO_ID = INT_MIN;

    // A field from `desc` (its default value copied with `allocator`,
    // the schema's write-once allocator), named `name` (kept, not copied;
    // may be null) with `id`, constrained by `constraint` (a
    // konm_RecordDef or konm_EnumerationDef as the type says, or null).
    konm_FieldDef(const konm_FieldDesc &desc,
                  const char           *name,
                  int                   id,
                  const void           *constraint,
                  kyrma::Allocator     *allocator);

    konm_FieldDef(const konm_FieldDef &) = delete;
    konm_FieldDef &operator=(const konm_FieldDef &) = delete;

    // Destroys the default value.
    ~konm_FieldDef();

    int elemType() const { return d_elemType; }
    int flags() const { return int(d_flags); }
    bool isNullable() const { return d_flags & konm_FieldDesc::k_NULLABLE; }
    bool hasDefaultValue() const
    {
        return !(d_flags & konm_FieldDesc::k_DEFAULT_VALUE_IS_NULL);
    }
    int formattingMode() const { return d_formattingMode; }
    const char *fieldName() const { return d_name_p; }

    // The length of the name (0 without one), measured once: the codecs
    // write it for every member they visit.
    int fieldNameLength() const { return d_nameLength; }
    int fieldId() const { return d_id; }

    // Sets or clears the nullable flag.
    void setIsNullable(bool isNullable);

    // The constraint of a LIST, TABLE, CHOICE, CHOICE_ARRAY, ROW or
    // CHOICE_ARRAY_ITEM field, else null.
    const konm_RecordDef *recordConstraint() const;

    // The constraint of an INT, STRING, INT_ARRAY or STRING_ARRAY field,
    // else null.
    const konm_EnumerationDef *enumerationConstraint() const;

    // The default value (unbound for aggregate types); its null bit is
    // flags bit 1.
    konm_ConstElemRef defaultValue() const;

  private:
    int           d_elemType;
    std::uint32_t d_flags;
    alignas(8) unsigned char d_defaultValue[konm_FieldDesc::k_MAX_SCALAR_SIZE];
    int               d_formattingMode;
    const char       *d_name_p;
    int               d_nameLength;
    int               d_id;
    const void       *d_constraint_p;
};

#endif
