#ifndef INCLUDED_NYQT_FUNCTIONCALL
#define INCLUDED_NYQT_FUNCTIONCALL

// The archive item that opens a recorded call: the caller's instance cookie
// (never interpreted), the function cookie of the call's (name, type) pair
// and the start time on the archive's clock.
//
// A sequence of the archive schema (nyqt_archiveitem.h): attributes by id
// (`k_ATTRIBUTE_INFO`: id, name, name length, annotation, formatting mode),
// walked in id order by the encodings (kofber_codectype.h).  Allocator-aware:
// texts and lists use the allocator given at construction (the default one
// when none is), copies and assignments keep the target's; `reset` brings
// back the defaults.
// Thread safety: a value; one thread at a time per object.
//
//   nyqt::FunctionCall call(allocator);
//   call.instanceCookie() = 7;  call.functionCookie() = 1;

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

class FunctionCall : public corvane::Record<FunctionCall> {
  public:
    enum {
        e_ATTRIBUTE_ID_INSTANCE_COOKIE = 0,
        e_ATTRIBUTE_ID_FUNCTION_COOKIE = 1,
        e_ATTRIBUTE_ID_START_TIMESTAMP = 2
    };

    static constexpr int k_NUM_ATTRIBUTES = 3;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every attribute at its default, or a copy of `original` (moved: its
    // attributes), in the allocator given, the default one when none is.
    explicit FunctionCall(kyrma::Allocator *basicAllocator = nullptr);
    explicit FunctionCall(const allocator_type &allocator);
    FunctionCall(const FunctionCall &original, kyrma::Allocator *basicAllocator = nullptr);
    FunctionCall(const FunctionCall &original, const allocator_type &allocator);
    FunctionCall(FunctionCall &&original) noexcept;
    FunctionCall(FunctionCall &&original, const allocator_type &allocator);
    ~FunctionCall();

    // Assigns the attributes; this value keeps its allocator.
    FunctionCall &operator=(const FunctionCall &rhs);
    FunctionCall &operator=(FunctionCall &&rhs);

    // The attributes.
    int &instanceCookie() { return d_instanceCookie; }
    int &functionCookie() { return d_functionCookie; }
    std::int64_t &startTimestamp() { return d_startTimestamp; }

    const int &instanceCookie() const { return d_instanceCookie; }
    const int &functionCookie() const { return d_functionCookie; }
    const std::int64_t &startTimestamp() const { return d_startTimestamp; }

    // The attributes in id order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_instanceCookie, d_functionCookie, d_startTimestamp); }
    auto fields() const { return std::tie(d_instanceCookie, d_functionCookie, d_startTimestamp); }

    // The bracketed form, each attribute under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    int d_instanceCookie;
    int d_functionCookie;
    std::int64_t d_startTimestamp;
};

}  // namespace nyqt

#endif
