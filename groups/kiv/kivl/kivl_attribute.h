#ifndef INCLUDED_KIVL_ATTRIBUTE
#define INCLUDED_KIVL_ATTRIBUTE

// A log attribute: a name (NUL-terminated text that the attribute does not
// own, usually a literal) and a value that is exactly one of a 32-bit
// integer, a 64-bit integer or a string (value kinds 1, 2 and 3; 0 when no
// value is set).
//
// Two attributes are equal when their names are the same text and their
// values are equal: the same kind and, for integers, the same number; for
// strings, the same length and characters.
//
// Thread safety: a plain value.
//
//   kivl_Attribute user("userId", 42);
//   user.print(std::cout);                        // [ userId = 42 ]
//   assert(user == kivl_Attribute("userId", 42));

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma { class Allocator; }

class kivl_Attribute {
  public:
    enum Kind {
        e_NONE   = 0,
        e_INT32  = 1,
        e_INT64  = 2,
        e_STRING = 3
    };

    // An attribute named `name` (kept by pointer) with no value.
    explicit kivl_Attribute(const char       *name,
                            kyrma::Allocator *basicAllocator = nullptr);

    // An attribute named `name` with the given value; string values are
    // copied into memory from `basicAllocator` (null: the default one).
    kivl_Attribute(const char       *name,
                   int               value,
                   kyrma::Allocator *basicAllocator = nullptr);
    kivl_Attribute(const char       *name,
                   std::int64_t      value,
                   kyrma::Allocator *basicAllocator = nullptr);
    kivl_Attribute(const char       *name,
                   std::string_view  value,
                   kyrma::Allocator *basicAllocator = nullptr);
    kivl_Attribute(const char       *name,
                   const char       *value,
                   kyrma::Allocator *basicAllocator = nullptr)
    : kivl_Attribute(name, std::string_view(value), basicAllocator)
    {
    }

    kivl_Attribute(const kivl_Attribute &original,
                   kyrma::Allocator     *basicAllocator = nullptr);
    kivl_Attribute &operator=(const kivl_Attribute &rhs);
    ~kivl_Attribute();

    void setName(const char *name) { d_name_p = name; }
    void setValue(int value);
    void setValue(std::int64_t value);
    void setValue(std::string_view value);

    const char *name() const { return d_name_p; }
    int kind() const { return d_kind; }

    // The value of the kind in use (requires that kind).
    int int32Value() const { return d_int32; }
    std::int64_t int64Value() const { return d_int64; }
    const std::pmr::string &stringValue() const { return d_string; }

    // Writes "[ ", the name, " = ", the value (a decimal integer or the
    // string's characters) and " ]"; no indentation, no newline.
    std::ostream &print(std::ostream &stream) const;

  private:
    const char      *d_name_p;
    int              d_kind;
    int              d_int32;
    std::int64_t     d_int64;
    std::pmr::string d_string;
};

bool operator==(const kivl_Attribute &lhs, const kivl_Attribute &rhs);
inline bool operator!=(const kivl_Attribute &lhs, const kivl_Attribute &rhs)
{
    return !(lhs == rhs);
}

std::ostream &operator<<(std::ostream &stream, const kivl_Attribute &attribute);

#endif
