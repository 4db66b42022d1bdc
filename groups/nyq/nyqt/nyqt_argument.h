#ifndef INCLUDED_NYQT_ARGUMENT
#define INCLUDED_NYQT_ARGUMENT

// One recorded argument, or one member of an object value: the cookie of
// its name (an argument registration of the same archive) and its value,
// held out of line because values contain arguments.  An absent value is a
// null value and differs from a present value without selection.
//
// A sequence of the archive schema (nyqt_archiveitem.h): attributes by id
// (`k_ATTRIBUTE_INFO`: id, name, name length, annotation, formatting mode),
// walked in id order by the encodings (kofber_codectype.h).  Allocator-aware:
// texts and lists use the allocator given at construction (the default one
// when none is), copies and assignments keep the target's; `reset` brings
// back the defaults.
// Thread safety: a value; one thread at a time per object.
//
//   nyqt::Argument argument(allocator);
//   argument.cookie() = 2;  argument.value().makeValue().makeInteger(5);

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

class Value;

class Argument : public corvane::Record<Argument> {
  public:
    enum {
        e_ATTRIBUTE_ID_COOKIE = 0,
        e_ATTRIBUTE_ID_VALUE = 1
    };

    static constexpr int k_NUM_ATTRIBUTES = 2;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every attribute at its default, or a copy of `original` (moved: its
    // attributes), in the allocator given, the default one when none is.
    explicit Argument(kyrma::Allocator *basicAllocator = nullptr);
    explicit Argument(const allocator_type &allocator);
    Argument(const Argument &original, kyrma::Allocator *basicAllocator = nullptr);
    Argument(const Argument &original, const allocator_type &allocator);
    Argument(Argument &&original) noexcept;
    Argument(Argument &&original, const allocator_type &allocator);
    ~Argument();

    // Assigns the attributes; this value keeps its allocator.
    Argument &operator=(const Argument &rhs);
    Argument &operator=(Argument &&rhs);

    // The attributes.
    int &cookie() { return d_cookie; }
    OutOfLine<Value> &value() { return d_value; }

    const int &cookie() const { return d_cookie; }
    const OutOfLine<Value> &value() const { return d_value; }

    // The attributes in id order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_cookie, d_value); }
    auto fields() const { return std::tie(d_cookie, d_value); }

    // The bracketed form, each attribute under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    int d_cookie;
    OutOfLine<Value> d_value;
};

}  // namespace nyqt

#endif
