#ifndef INCLUDED_NYQT_ERROR
#define INCLUDED_NYQT_ERROR

// An error value of a recorded argument: its code (widened with its sign)
// and its message (empty when the error has none).
//
// A sequence of the archive schema (nyqt_archiveitem.h): attributes by id
// (`k_ATTRIBUTE_INFO`: id, name, name length, annotation, formatting mode),
// walked in id order by the encodings (kofber_codectype.h).  Allocator-aware:
// texts and lists use the allocator given at construction (the default one
// when none is), copies and assignments keep the target's; `reset` brings
// back the defaults.
// Thread safety: a value; one thread at a time per object.
//
//   nyqt::Error error(allocator);
//   error.code() = -3;  error.message() = "bad row";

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

class Error : public corvane::Record<Error> {
  public:
    enum {
        e_ATTRIBUTE_ID_CODE = 0,
        e_ATTRIBUTE_ID_MESSAGE = 1
    };

    static constexpr int k_NUM_ATTRIBUTES = 2;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every attribute at its default, or a copy of `original` (moved: its
    // attributes), in the allocator given, the default one when none is.
    explicit Error(kyrma::Allocator *basicAllocator = nullptr);
    explicit Error(const allocator_type &allocator);
    Error(const Error &original, kyrma::Allocator *basicAllocator = nullptr);
    Error(const Error &original, const allocator_type &allocator);
    Error(Error &&original) noexcept;
    Error(Error &&original, const allocator_type &allocator);
    ~Error();

    // Assigns the attributes; this value keeps its allocator.
    Error &operator=(const Error &rhs);
    Error &operator=(Error &&rhs);

    // The attributes.
    std::int64_t &code() { return d_code; }
    std::pmr::string &message() { return d_message; }

    const std::int64_t &code() const { return d_code; }
    const std::pmr::string &message() const { return d_message; }

    // The attributes in id order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_code, d_message); }
    auto fields() const { return std::tie(d_code, d_message); }

    // The bracketed form, each attribute under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::int64_t d_code;
    std::pmr::string d_message;
};

}  // namespace nyqt

#endif
