#ifndef INCLUDED_KONM_FIELDDESC
#define INCLUDED_KONM_FIELDDESC

// The description of a record field before it is appended to a
// konm_RecordDef: element type, flags (bit 0 nullable, bit 1 the default
// value is null, i.e. there is no default), a default value, a formatting
// mode for the codecs (the element model only stores it) and an allocator.
// The default value is one value of the type's scalar base (the type itself
// for a scalar, the element type for an array, nothing for an aggregate),
// reached through `defaultValue()`, whose null bit is flags bit 1.
//
// Value semantics: copies deep-copy the default value.
//
// Thread safety: none; one thread at a time.
//
//   konm_FieldDesc desc(konm_ElemType::INT, allocator);   // no default
//   *static_cast<int *>(desc.defaultValue().makeNonNull()) = 7;
//   record->appendField(desc, (const konm_RecordDef *)0, "count");

#include <konm_elemref.h>

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <string>

namespace kyrma { class Allocator; }

class konm_FieldDesc {
  public:
    static constexpr int k_NULLABLE             = 1;   // flags bit 0
    static constexpr int k_DEFAULT_VALUE_IS_NULL = 2;   // flags bit 1

    // Room for the largest scalar value.
    static constexpr int k_MAX_SCALAR_SIZE =
        std::max({int(sizeof(std::pmr::string)), 16});

    // A TABLE description: not nullable, no default, formatting mode 0.
    explicit konm_FieldDesc(kyrma::Allocator *basicAllocator = nullptr);

    // A description of `elemType`: not nullable, no default (the unset
    // value, marked null), formatting mode 0.
    explicit konm_FieldDesc(int elemType,
                            kyrma::Allocator *basicAllocator = nullptr);

    konm_FieldDesc(const konm_FieldDesc &original,
                   kyrma::Allocator     *basicAllocator = nullptr);

    ~konm_FieldDesc();

    // A copy of `rhs` made with this description's allocator.
    konm_FieldDesc &operator=(const konm_FieldDesc &rhs);

    // Makes this a TABLE description, not nullable, no default, formatting
    // mode 0, on the default allocator.
    void reset();

    // Changes the type; the default value becomes the new type's unset
    // value, marked null.
    void setElemType(int elemType);

    void setIsNullable(bool isNullable);
    void setFormattingMode(int formattingMode)
    {
        d_formattingMode = formattingMode;
    }

    // Sets the whole flags word (bit 0 nullable, bit 1 no default).
    void setFlags(int flags) { d_flags = std::uint32_t(flags); }

    // The default value (unbound for aggregate types); its null bit is
    // flags bit 1.
    konm_ElemRef defaultValue();
    konm_ConstElemRef defaultValue() const;

    int elemType() const { return d_elemType; }
    int flags() const { return int(d_flags); }
    bool isNullable() const { return d_flags & k_NULLABLE; }
    bool hasDefaultValue() const
    {
        return !(d_flags & k_DEFAULT_VALUE_IS_NULL);
    }
    int formattingMode() const { return d_formattingMode; }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    int           d_elemType;
    std::uint32_t d_flags;
    alignas(8) unsigned char d_defaultValue[k_MAX_SCALAR_SIZE];
    int               d_formattingMode;
    kyrma::Allocator *d_allocator_p;
};

#endif
