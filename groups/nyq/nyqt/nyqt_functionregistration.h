#ifndef INCLUDED_NYQT_FUNCTIONREGISTRATION
#define INCLUDED_NYQT_FUNCTIONREGISTRATION

// The archive item that introduces a function cookie: the name and the
// function type name (`nyqt::FunctionType`; empty for an unknown number) of
// the (name, type) pair that later calls refer to by that cookie.
//
// A sequence of the archive schema (nyqt_archiveitem.h): attributes by id
// (`k_ATTRIBUTE_INFO`: id, name, name length, annotation, formatting mode),
// walked in id order by the encodings (kofber_codectype.h).  Allocator-aware:
// texts and lists use the allocator given at construction (the default one
// when none is), copies and assignments keep the target's; `reset` brings
// back the defaults.
// Thread safety: a value; one thread at a time per object.
//
//   nyqt::FunctionRegistration registration(allocator);
//   registration.functionCookie() = 1;  registration.functionName() = "insertRows";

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

class FunctionRegistration : public corvane::Record<FunctionRegistration> {
  public:
    enum {
        e_ATTRIBUTE_ID_FUNCTION_COOKIE = 0,
        e_ATTRIBUTE_ID_FUNCTION_NAME = 1,
        e_ATTRIBUTE_ID_FUNCTION_TYPE = 2
    };

    static constexpr int k_NUM_ATTRIBUTES = 3;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every attribute at its default, or a copy of `original` (moved: its
    // attributes), in the allocator given, the default one when none is.
    explicit FunctionRegistration(kyrma::Allocator *basicAllocator = nullptr);
    explicit FunctionRegistration(const allocator_type &allocator);
    FunctionRegistration(const FunctionRegistration &original, kyrma::Allocator *basicAllocator = nullptr);
    FunctionRegistration(const FunctionRegistration &original, const allocator_type &allocator);
    FunctionRegistration(FunctionRegistration &&original) noexcept;
    FunctionRegistration(FunctionRegistration &&original, const allocator_type &allocator);
    ~FunctionRegistration();

    // Assigns the attributes; this value keeps its allocator.
    FunctionRegistration &operator=(const FunctionRegistration &rhs);
    FunctionRegistration &operator=(FunctionRegistration &&rhs);

    // The attributes.
    int &functionCookie() { return d_functionCookie; }
    std::pmr::string &functionName() { return d_functionName; }
    std::pmr::string &functionType() { return d_functionType; }

    const int &functionCookie() const { return d_functionCookie; }
    const std::pmr::string &functionName() const { return d_functionName; }
    const std::pmr::string &functionType() const { return d_functionType; }

    // The attributes in id order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_functionCookie, d_functionName, d_functionType); }
    auto fields() const { return std::tie(d_functionCookie, d_functionName, d_functionType); }

    // The bracketed form, each attribute under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    int d_functionCookie;
    std::pmr::string d_functionName;
    std::pmr::string d_functionType;
};

}  // namespace nyqt

#endif
