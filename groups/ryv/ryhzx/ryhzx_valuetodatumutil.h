#ifndef INCLUDED_RYHZX_VALUETODATUMUTIL
#define INCLUDED_RYHZX_VALUETODATUMUTIL

// Conversion between worksheet values and datums, both ways.  Values become
// datums in an allocator the caller owns; datums become values whose texts,
// sequences and error frames come from a runtime or from a plain allocator.
// Conversions never throw for what they cannot represent: they return false
// and leave what the tables of the component say (nil, or an error).
//
// Value to datum: nil NIL; number DOUBLE (NaN canonical); interval
// DATETIME_INTERVAL, or in the time form (keep intervals off, and always
// inside sequences) a TIME when it has 0 days and is not negative, else
// ERROR 42; datetime, date, text, logical as they are; a sequence an ARRAY
// of its converted elements (nil on the first failing one); a user pointer
// nothing (nil, false); a primitive, foreign function or range ERROR 42;
// an error value ERROR 42 with "function: message" of its frame (or the
// non-empty one), false.
//
// Datum to value: NIL, numbers (INTEGER, INTEGER64 to the nearest double,
// DOUBLE), STRING and the texts of user types 101 (a `std::pmr::string`)
// and 102 (a zero-terminated text), BOOLEAN, DATE, TIME (an interval of the
// time of day), DATETIME, DATETIME_INTERVAL, ERROR (one frame, its message;
// the code is lost), ARRAY (a sequence); MAP, BINARY, DECIMAL64 and other
// user types give an error value from "ryhzx::ValueToDatumUtil" and false.
//
// Thread safety: as the values and datums.
//
//   kemd::ManagedDatum datum(allocator);
//   if (!ryhzx::ValueToDatumUtil::toDatum(value, &datum, false)) { ... }
//   ryhzx::ValueToDatumUtil::convertDatum(&value, datum.datum(), &runtime);

#include <ryhzx_stringstore.h>
#include <ryhzx_value.h>

#include <kemd_datum.h>
#include <kyrma_allocator.h>

#include <bit>
#include <cstddef>

namespace kemd {
class ManagedDatum;
}

namespace ryhzx {

class Runtime;

// A plain allocator seen as a string store: allocation forwards to it, and
// its texts are owned by it (tag 0), as `ryhzx::AllocatorStringStore`'s.
class AllocatorRuntimeAdaptor final : public kyrma::Allocator,
                                      public ryhzx::RuntimeStringStore {
  public:
    explicit AllocatorRuntimeAdaptor(kyrma::Allocator *allocator = nullptr);

    void *allocate(size_type size) override;
    void deallocate(void *address) override;

    ryhzx::WorksheetSharedRep *createString(const char *data,
                                             std::size_t length) override;
    ryhzx::WorksheetSharedRep *createString(const char *text) override;
    void releaseString(ryhzx::WorksheetSharedRep *rep) override;

    kyrma::Allocator *wrapped() const { return d_store.allocator(); }

  private:
    ryhzx::AllocatorStringStore d_store;
};

struct ValueToDatumUtil {
    // The user types that carry texts of the expression language.
    static constexpr unsigned k_STRING_OBJECT_TYPE = 101;
    static constexpr unsigned k_STATIC_TEXT_TYPE   = 102;

    // The error code of values that datums cannot hold.
    static constexpr int k_UNCONVERTIBLE = 42;

    // Sets `*datum` to nil, then to `value` in its allocator, the time form
    // on unless `keepIntervals`.  Returns whether the value converted.
    static bool toDatum(const ryhzx::Value &value,
                        kemd::ManagedDatum *datum,
                        bool                keepIntervals);

    // Converts the `count` values at `values` into `datums[i]` in
    // `allocator` (null: the default allocator), as `toDatum`; stops at the
    // first value that does not convert, which leaves its datum nil (the
    // ones before stay converted, the caller's to destroy), and returns
    // false then.
    static bool toDatums(const ryhzx::Value *values,
                         std::size_t         count,
                         kemd::Datum        *datums,
                         kyrma::Allocator   *allocator,
                         bool                keepIntervals);

    // Sets `*value` to nil, then from `datum`: texts made by `runtime`, error
    // frames from its error allocator, a sequence's vector from its base
    // allocator (tagged "ryvzx_ValueToDatumUtil"), the elements converted
    // with `fromDatum` over that allocator.
    static bool convertDatum(ryhzx::Value      *value,
                             const kemd::Datum &datum,
                             Runtime           *runtime);

    // Whether `fromDatum` makes a number of `datum`: true with `*number`
    // that number, else false and `*number` unchanged.
    static bool numberOf(const kemd::Datum &datum, double *number)
    {
        if (!datum.isTagged()) {   // a double in its word: read per cell
            *number = std::bit_cast<double>(datum.word());
            return true;
        }
        return taggedNumberOf(datum, number);
    }

    // Sets `*value` to nil, then from `datum`, all its storage from
    // `allocator` (null: the default allocator; error frames from its
    // "errors" tag at verbosity 3).
    static bool fromDatum(ryhzx::Value      *value,
                          const kemd::Datum &datum,
                          kyrma::Allocator  *allocator);

  private:
    // `numberOf` of a tagged datum.
    static bool taggedNumberOf(const kemd::Datum &datum, double *number);
};

}  // namespace ryhzx

#endif
