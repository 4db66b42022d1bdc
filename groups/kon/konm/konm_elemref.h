#ifndef INCLUDED_KONM_ELEMREF
#define INCLUDED_KONM_ELEMREF

// References to one element of the element model: the element's storage,
// its descriptor, and where its null bit lives (a 32-bit word and a bit
// index; no word for an element without a null bit).  A reference without
// a descriptor, or with the VOID descriptor, is unbound.  References are
// small values, copied freely; they do not own what they refer to and are
// invalidated by whatever invalidates the element (a row growing, an
// element being removed, its container being destroyed).
// `konm_ConstElemRef` reads; `konm_ElemRef` also writes the value and its
// null bit (its methods are const: they change the referred element, not
// the reference).
//
// Thread safety: as the referred element (one thread at a time).
//
//   konm_ElemRef ref = list.elemRef(0);
//   *static_cast<int *>(ref.makeNonNull()) = 5;   // the INT 5, not null
//   ref.print(std::cout);                           // 5

#include <cstdint>
#include <iosfwd>

struct konm_Descriptor;

class konm_ConstElemRef {
  public:
    // An unbound reference.
    konm_ConstElemRef()
    : d_data_p(nullptr)
    , d_descriptor_p(nullptr)
    , d_nullWord_p(nullptr)
    , d_bitIndex(0)
    {
    }

    // A reference to the value at `data` of the type of `descriptor`, whose
    // null bit is bit `bitIndex` (0 .. 31) of `*nullWord`; no null bit
    // when `nullWord` is null.
    konm_ConstElemRef(const void            *data,
                      const konm_Descriptor *descriptor,
                      const std::uint32_t   *nullWord = nullptr,
                      int                    bitIndex = 0)
    : d_data_p(const_cast<void *>(data))
    , d_descriptor_p(descriptor)
    , d_nullWord_p(const_cast<std::uint32_t *>(nullWord))
    , d_bitIndex(bitIndex)
    {
    }

    const void *data() const { return d_data_p; }
    const konm_Descriptor *descriptor() const { return d_descriptor_p; }
    const std::uint32_t *nullWord() const { return d_nullWord_p; }
    int bitIndex() const { return d_bitIndex; }

    // The element type, VOID for an unbound reference.
    int type() const;

    // Whether the null bit is set; false when there is no null word.
    bool isNull() const
    {
        return d_nullWord_p && (*d_nullWord_p >> d_bitIndex & 1);
    }

    // Whether a descriptor other than VOID is present.
    bool isBound() const;

    // Writes "unbound" for an unbound reference, "NULL" for a null
    // element, otherwise the value on one line without a newline.
    std::ostream &print(std::ostream &stream) const;

  protected:
    void                  *d_data_p;
    const konm_Descriptor *d_descriptor_p;
    std::uint32_t         *d_nullWord_p;
    int                    d_bitIndex;
};

class konm_ElemRef : public konm_ConstElemRef {
  public:
    // An unbound reference.
    konm_ElemRef() = default;

    // See konm_ConstElemRef.
    konm_ElemRef(void                  *data,
                 const konm_Descriptor *descriptor,
                 std::uint32_t         *nullWord = nullptr,
                 int                    bitIndex = 0)
    : konm_ConstElemRef(data, descriptor, nullWord, bitIndex)
    {
    }

    void *data() const { return d_data_p; }
    std::uint32_t *nullWord() const { return d_nullWord_p; }

    // Clears the null bit (when there is one) and returns the storage,
    // through which the caller stores the value.
    void *makeNonNull() const
    {
        setNullBit(false);
        return d_data_p;
    }

    // Sets the null bit (when there is one); the value stays as it is.
    void setNullBit(bool isNull) const
    {
        if (d_nullWord_p) {
            const std::uint32_t mask = std::uint32_t(1) << d_bitIndex;
            *d_nullWord_p = isNull ? (*d_nullWord_p | mask)
                                   : (*d_nullWord_p & ~mask);
        }
    }

    // Assigns the value of `source` (of the same type) through this
    // reference's descriptor, then makes this element null exactly when
    // `source` is null (not null when `source` has no null bit).  Requires
    // a bound reference.
    void replaceValue(const konm_ConstElemRef &source) const;
};

#endif
