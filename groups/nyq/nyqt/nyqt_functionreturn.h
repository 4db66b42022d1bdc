#ifndef INCLUDED_NYQT_FUNCTIONRETURN
#define INCLUDED_NYQT_FUNCTIONRETURN

// The archive item that closes the innermost open call, with its end time
// on the archive's clock.
//
// A sequence of the archive schema (nyqt_archiveitem.h): attributes by id
// (`k_ATTRIBUTE_INFO`: id, name, name length, annotation, formatting mode),
// walked in id order by the encodings (kofber_codectype.h).  Allocator-aware:
// texts and lists use the allocator given at construction (the default one
// when none is), copies and assignments keep the target's; `reset` brings
// back the defaults.
// Thread safety: a value; one thread at a time per object.
//
//   nyqt::FunctionReturn ret(allocator);
//   ret.finishTimestamp() = 1200;

#include <corvane_record.h>

#include <kofber_memberinfo.h>

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <string>
#include <tuple>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace nyqt {

class FunctionReturn : public corvane::Record<FunctionReturn> {
  public:
    enum {
        e_ATTRIBUTE_ID_FINISH_TIMESTAMP = 0
    };

    static constexpr int k_NUM_ATTRIBUTES = 1;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every attribute at its default, or a copy of `original` (moved: its
    // attributes), in the allocator given, the default one when none is.
    explicit FunctionReturn(kyrma::Allocator *basicAllocator = nullptr);
    explicit FunctionReturn(const allocator_type &allocator);
    FunctionReturn(const FunctionReturn &original, kyrma::Allocator *basicAllocator = nullptr);
    FunctionReturn(const FunctionReturn &original, const allocator_type &allocator);
    FunctionReturn(FunctionReturn &&original) noexcept;
    FunctionReturn(FunctionReturn &&original, const allocator_type &allocator);
    ~FunctionReturn();

    // Assigns the attributes; this value keeps its allocator.
    FunctionReturn &operator=(const FunctionReturn &rhs);
    FunctionReturn &operator=(FunctionReturn &&rhs);

    // The attributes.
    std::int64_t &finishTimestamp() { return d_finishTimestamp; }

    const std::int64_t &finishTimestamp() const { return d_finishTimestamp; }

    // The attributes in id order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_finishTimestamp); }
    auto fields() const { return std::tie(d_finishTimestamp); }

    // The bracketed form, each attribute under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::int64_t d_finishTimestamp;
};

}  // namespace nyqt

#endif
