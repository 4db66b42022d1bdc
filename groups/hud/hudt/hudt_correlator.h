#ifndef INCLUDED_HUDT_CORRELATOR
#define INCLUDED_HUDT_CORRELATOR

// The caller's tag for a request or a session of the network interface:
// unset (the default), a signed 64-bit integer, or a shared object of the
// caller's choosing (opaque to the interface).  Correlators are ordered:
// unset < every integer < every object; integers by value, objects by
// address.  Copying an object correlator shares the object.
//
// Thread safety: a value; one thread at a time per object.
//
//   hudt::Correlator tag(std::int64_t(5));
//   if (tag.isInteger()) { use(tag.integer()); }

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <variant>

namespace hudt {

class Correlator {
  public:
    // Unset.
    Correlator() = default;
    explicit Correlator(std::int64_t value) : d_value(value) {}
    explicit Correlator(std::shared_ptr<void> object) : d_value(std::move(object)) {}

    bool isUnset() const { return d_value.index() == 0; }
    bool isInteger() const { return d_value.index() == 1; }
    bool isObject() const { return d_value.index() == 2; }

    // Requires: isInteger() / isObject().
    std::int64_t                 integer() const { return std::get<1>(d_value); }
    const std::shared_ptr<void> &object() const { return std::get<2>(d_value); }

    void reset() { d_value = std::monostate(); }

    // Bracketed: "UNSET", "INTEGER = n" or "POINTER = address", at `level`
    // with `spacesPerLevel` (negative: one line).
    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;

    friend bool operator<(const Correlator &lhs, const Correlator &rhs);
    friend bool operator==(const Correlator &lhs, const Correlator &rhs)
    {
        return !(lhs < rhs) && !(rhs < lhs);
    }

  private:
    std::variant<std::monostate, std::int64_t, std::shared_ptr<void>> d_value;
};

// correlator.print(stream, 0, -1).
std::ostream &operator<<(std::ostream &stream, const Correlator &correlator);

}  // namespace hudt

#endif
