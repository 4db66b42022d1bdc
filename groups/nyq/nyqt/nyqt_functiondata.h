#ifndef INCLUDED_NYQT_FUNCTIONDATA
#define INCLUDED_NYQT_FUNCTIONDATA

// The archive item with the arguments of the innermost open call, one
// `nyqt::Argument` each, in the order they were written.
//
// A sequence of the archive schema (nyqt_archiveitem.h): attributes by id
// (`k_ATTRIBUTE_INFO`: id, name, name length, annotation, formatting mode),
// walked in id order by the encodings (kofber_codectype.h).  Allocator-aware:
// texts and lists use the allocator given at construction (the default one
// when none is), copies and assignments keep the target's; `reset` brings
// back the defaults.
// Thread safety: a value; one thread at a time per object.
//
//   nyqt::FunctionData data(allocator);
//   data.args().emplace_back().cookie() = 0;

#include <nyqt_argument.h>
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

class FunctionData : public corvane::Record<FunctionData> {
  public:
    enum {
        e_ATTRIBUTE_ID_ARGS = 0
    };

    static constexpr int k_NUM_ATTRIBUTES = 1;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every attribute at its default, or a copy of `original` (moved: its
    // attributes), in the allocator given, the default one when none is.
    explicit FunctionData(kyrma::Allocator *basicAllocator = nullptr);
    explicit FunctionData(const allocator_type &allocator);
    FunctionData(const FunctionData &original, kyrma::Allocator *basicAllocator = nullptr);
    FunctionData(const FunctionData &original, const allocator_type &allocator);
    FunctionData(FunctionData &&original) noexcept;
    FunctionData(FunctionData &&original, const allocator_type &allocator);
    ~FunctionData();

    // Assigns the attributes; this value keeps its allocator.
    FunctionData &operator=(const FunctionData &rhs);
    FunctionData &operator=(FunctionData &&rhs);

    // The attributes.
    std::pmr::vector<Argument> &args() { return d_args; }

    const std::pmr::vector<Argument> &args() const { return d_args; }

    // The attributes in id order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_args); }
    auto fields() const { return std::tie(d_args); }

    // The bracketed form, each attribute under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::vector<Argument> d_args;
};

}  // namespace nyqt

#endif
