#ifndef INCLUDED_NYQT_ARGUMENTREGISTRATION
#define INCLUDED_NYQT_ARGUMENTREGISTRATION

// The archive item that introduces an argument cookie: the argument (or
// object member) name that later function data refer to by that cookie.
//
// A sequence of the archive schema (nyqt_archiveitem.h): attributes by id
// (`k_ATTRIBUTE_INFO`: id, name, name length, annotation, formatting mode),
// walked in id order by the encodings (kofber_codectype.h).  Allocator-aware:
// texts and lists use the allocator given at construction (the default one
// when none is), copies and assignments keep the target's; `reset` brings
// back the defaults.
// Thread safety: a value; one thread at a time per object.
//
//   nyqt::ArgumentRegistration registration(allocator);
//   registration.cookie() = 0;  registration.name() = "rows";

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

class ArgumentRegistration : public corvane::Record<ArgumentRegistration> {
  public:
    enum {
        e_ATTRIBUTE_ID_COOKIE = 0,
        e_ATTRIBUTE_ID_NAME = 1
    };

    static constexpr int k_NUM_ATTRIBUTES = 2;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every attribute at its default, or a copy of `original` (moved: its
    // attributes), in the allocator given, the default one when none is.
    explicit ArgumentRegistration(kyrma::Allocator *basicAllocator = nullptr);
    explicit ArgumentRegistration(const allocator_type &allocator);
    ArgumentRegistration(const ArgumentRegistration &original, kyrma::Allocator *basicAllocator = nullptr);
    ArgumentRegistration(const ArgumentRegistration &original, const allocator_type &allocator);
    ArgumentRegistration(ArgumentRegistration &&original) noexcept;
    ArgumentRegistration(ArgumentRegistration &&original, const allocator_type &allocator);
    ~ArgumentRegistration();

    // Assigns the attributes; this value keeps its allocator.
    ArgumentRegistration &operator=(const ArgumentRegistration &rhs);
    ArgumentRegistration &operator=(ArgumentRegistration &&rhs);

    // The attributes.
    int &cookie() { return d_cookie; }
    std::pmr::string &name() { return d_name; }

    const int &cookie() const { return d_cookie; }
    const std::pmr::string &name() const { return d_name; }

    // The attributes in id order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_cookie, d_name); }
    auto fields() const { return std::tie(d_cookie, d_name); }

    // The bracketed form, each attribute under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    int d_cookie;
    std::pmr::string d_name;
};

}  // namespace nyqt

#endif
