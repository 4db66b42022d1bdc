#ifndef INCLUDED_SQEAT_CORRELATIONID
#define INCLUDED_SQEAT_CORRELATIONID

// The caller's key of subscriptions and service opens: unset, or one of
// four kinds: a 64-bit integer (1, printed "Handle: "), an untyped pointer
// (2, "Pointer: "), a shared pointer to an untyped object (3,
// "SharedPointer: ", compared by the object's address) or an `AutoValue`
// (4, a 32-bit number the session generates, "AutoValue: ").  Ids are
// equal when kind and value are; the hash is the low 32 bits of the value
// (so kinds 1 and 4 of one number hash alike and yet differ).  Reading,
// printing or hashing the wrong kind violates a contract.
//
// Thread safety: a value type; `AutoValue::next` from any thread (one
// process-wide atomic counter, the first value is 1).
//
//   sqeat::CorrelationId id(std::int64_t(5));
//   std::unordered_map<sqeat::CorrelationId, int> byId;  byId[id] = 1;
//   log << id;                                          // "Handle: 5"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <variant>

namespace sqeat {

class CorrelationId {
  public:
    struct AutoValue {
        int value;

        // The next value of the process-wide counter (1, 2, ...).
        static AutoValue next();

        friend bool operator==(AutoValue a, AutoValue b)
        {
            return a.value == b.value;
        }
    };

    enum Kind {
        e_UNSET         = 0,
        e_INT64         = 1,
        e_POINTER       = 2,
        e_SHARED_POINTER = 3,
        e_AUTO_VALUE    = 4
    };

    // Unset.
    CorrelationId() = default;
    explicit CorrelationId(std::int64_t handle);
    explicit CorrelationId(void *pointer);
    explicit CorrelationId(std::shared_ptr<void> object);
    explicit CorrelationId(AutoValue value);

    Kind kind() const { return Kind(d_variant.index()); }

    // The value of each kind; the wrong kind violates a contract (and
    // gives 0, null or an empty pointer).
    std::int64_t                 asInt64() const;
    void                        *asPointer() const;
    const std::shared_ptr<void> &asSharedPointer() const;
    AutoValue                    asAutoValue() const;

    // Low 32 bits of the value (the object's address for kind 3); unset
    // violates a contract and gives 0.
    std::size_t hash() const;

    // "Handle: 5" and so on; unset violates a contract and writes nothing.
    std::ostream &print(std::ostream &stream) const;

    friend bool operator==(const CorrelationId &, const CorrelationId &);

  private:
    std::variant<std::monostate, std::int64_t, void *, std::shared_ptr<void>,
                 AutoValue>
        d_variant;
};

bool operator==(const CorrelationId &lhs, const CorrelationId &rhs);
inline bool operator!=(const CorrelationId &lhs, const CorrelationId &rhs)
{
    return !(lhs == rhs);
}
std::ostream &operator<<(std::ostream &stream, const CorrelationId &id);

}  // namespace sqeat

template <>
struct std::hash<sqeat::CorrelationId> {
    std::size_t operator()(const sqeat::CorrelationId &id) const
    {
        return id.hash();
    }
};

#endif
