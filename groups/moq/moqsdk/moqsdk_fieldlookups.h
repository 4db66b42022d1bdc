#ifndef INCLUDED_MOQSDK_FIELDLOOKUPS
#define INCLUDED_MOQSDK_FIELDLOOKUPS

// The field names one publisher looked up in one field table, in the order
// it asked for them, with what the table gave.  A publisher asks for the
// same names in the same order update after update: each look-up is first
// compared with the name asked for at the same step of the last round, and
// only a different name goes to the table (and takes that step's place).
// The answers are the table's own entries, so they stay right while the
// table lives; lookups for another table start from `clear`.
//
// Thread safety: one thread at a time (it travels with a message writer).
//
//   moqsdk::FieldLookups lookups;
//   lookups.rewind();                              // a new update
//   const moqsdk::ModelFieldInfo *price = lookups.find(table, "price");

#include <moqsdk_fieldtable.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moqsdk {

class FieldLookups {
  public:
    FieldLookups() = default;

    // The steps move; `original` is left empty.
    FieldLookups(FieldLookups &&original) noexcept
    : d_steps(std::move(original.d_steps))
    , d_next(std::exchange(original.d_next, 0))
    {
        original.d_steps.clear();
    }
    FieldLookups &operator=(FieldLookups &&rhs) noexcept
    {
        d_steps = std::move(rhs.d_steps);
        d_next  = std::exchange(rhs.d_next, 0);
        rhs.d_steps.clear();
        return *this;
    }

    // What `table.find(name)` gives.  `table` is the table of every call
    // since the last `clear`.
    const ModelFieldInfo *find(const FieldTable &table, std::string_view name)
    {
        if (d_next < d_steps.size()) {
            const Step &step = d_steps[d_next];
            if (FieldTable::sameName(step.name, name)) {
                ++d_next;
                return step.info;
            }
        }
        return findAndKeep(table, name);
    }

    // The next look-up is the first of a new round.
    void rewind() { d_next = 0; }

    // Forgets every step, for another table.
    void clear()
    {
        d_steps.clear();
        d_next = 0;
    }

    std::size_t numSteps() const { return d_steps.size(); }

  private:
    struct Step {
        std::string           name;
        const ModelFieldInfo *info = nullptr;
    };

    // A round keeps at most this many steps; later look-ups only ask.
    static constexpr std::size_t k_MAX_STEPS = 64;

    const ModelFieldInfo *findAndKeep(const FieldTable &table, std::string_view name);

    std::vector<Step> d_steps;
    std::size_t       d_next = 0;
};

}  // namespace moqsdk

#endif
