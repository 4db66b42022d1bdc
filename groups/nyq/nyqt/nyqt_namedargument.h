#ifndef INCLUDED_NYQT_NAMEDARGUMENT
#define INCLUDED_NYQT_NAMEDARGUMENT

// The writer-side twin of `nyqt::Argument`: one argument (or object member)
// as the argument writer builds it, by name, before the archive turns names
// into cookies.  The value is held out of line; absent means null.
//
// A sequence of the archive schema (nyqt_archiveitem.h): attributes by id
// (`k_ATTRIBUTE_INFO`: id, name, name length, annotation, formatting mode),
// walked in id order by the encodings (kofber_codectype.h).  Allocator-aware:
// texts and lists use the allocator given at construction (the default one
// when none is), copies and assignments keep the target's; `reset` brings
// back the defaults.
// Thread safety: a value; one thread at a time per object.
//
//   nyqt::NamedArgument argument(allocator);
//   argument.name() = "rows";  argument.value().makeValue().makeInteger(5);

#include <nyqt_outofline.h>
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

class NamedValue;

class NamedArgument : public corvane::Record<NamedArgument> {
  public:
    enum {
        e_ATTRIBUTE_ID_NAME = 0,
        e_ATTRIBUTE_ID_VALUE = 1
    };

    static constexpr int k_NUM_ATTRIBUTES = 2;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every attribute at its default, or a copy of `original` (moved: its
    // attributes), in the allocator given, the default one when none is.
    explicit NamedArgument(kyrma::Allocator *basicAllocator = nullptr);
    explicit NamedArgument(const allocator_type &allocator);
    NamedArgument(const NamedArgument &original, kyrma::Allocator *basicAllocator = nullptr);
    NamedArgument(const NamedArgument &original, const allocator_type &allocator);
    NamedArgument(NamedArgument &&original) noexcept;
    NamedArgument(NamedArgument &&original, const allocator_type &allocator);
    ~NamedArgument();

    // Assigns the attributes; this value keeps its allocator.
    NamedArgument &operator=(const NamedArgument &rhs);
    NamedArgument &operator=(NamedArgument &&rhs);

    // The attributes.
    std::pmr::string &name() { return d_name; }
    OutOfLine<NamedValue> &value() { return d_value; }

    const std::pmr::string &name() const { return d_name; }
    const OutOfLine<NamedValue> &value() const { return d_value; }

    // The attributes in id order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_name, d_value); }
    auto fields() const { return std::tie(d_name, d_value); }

    // The bracketed form, each attribute under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::string d_name;
    OutOfLine<NamedValue> d_value;
};

}  // namespace nyqt

#endif
