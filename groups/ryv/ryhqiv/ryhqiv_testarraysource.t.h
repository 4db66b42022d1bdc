#ifndef INCLUDED_RYHQIV_TESTARRAYSOURCE_T
#define INCLUDED_RYHQIV_TESTARRAYSOURCE_T

// An array source for tests: a vector of values (and their previous
// values) whose rows can be inserted, removed and moved, telling its
// listeners as a worksheet column does; and a node that counts how often
// it was marked dirty.  Moves take the block [from, from + count) to start
// at `to` in the result and report the rows between as affected.
//
//   ryhqiv::TestArraySource source;
//   source.insert(0, 3);                     // three nil rows
//   source.set(1, value);                    // listeners hear row 1 changed

#include <ryhqiv_arraysource.h>

#include <ryhzx_global.h>

#include <ryhzx_value.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace ryhqiv {

class TestArraySource : public ArraySource {
  public:
    TestArraySource() = default;
    TestArraySource(const TestArraySource &)            = delete;
    TestArraySource &operator=(const TestArraySource &) = delete;

    ~TestArraySource() override { d_listeners.sourceDestroyed(this); }

    std::uint32_t size() const override { return std::uint32_t(d_values.size()); }

    void value(ryhzx::Value *result, kyrma::Allocator *, std::uint32_t index,
               bool previous) override
    {
        *result = previous ? d_previous[index] : d_values[index];
    }

    void addListener(ArraySource_Listener *listener) override
    {
        d_listeners.add(listener);
    }

    void removeListener(ArraySource_Listener *listener) override
    {
        d_listeners.remove(listener);
    }

    // Sets row `index`; its old value becomes its previous one.
    void set(std::uint32_t index, const ryhzx::Value &value)
    {
        d_previous[index] = d_values[index];
        d_values[index]   = value;
        d_listeners.valuesChanged(this, index, 1);
    }

    // Sets the rows of the `count` runs at `rows` in turn, each from the
    // next of `values`, then tells the listeners the runs together, `after`
    // (when given) hearing of each as it is told.  Requires the runs inside.
    void setRuns(const ArraySourceRows     *rows,
                 std::size_t                count,
                 const ryhzx::Value        *values,
                 const ArraySourceRowsTold *after = nullptr)
    {
        for (std::size_t i = 0; i < count; ++i) {
            for (std::uint32_t r = rows[i].first; r < rows[i].first + rows[i].count; ++r) {
                d_previous[r] = d_values[r];
                d_values[r]   = *values++;
            }
        }
        d_listeners.valuesChangedRows(this, rows, count, after);
    }

    void setNumber(std::uint32_t index, double number)
    {
        ryhzx::Value value;
        value.setNumber(number);
        set(index, value);
    }

    void insert(std::uint32_t position, std::uint32_t count)
    {
        d_values.insert(d_values.begin() + position, count, ryhzx::Value());
        d_previous.insert(d_previous.begin() + position, count, ryhzx::Value());
        d_listeners.rowsInserted(this, position, count);
    }

    void remove(std::uint32_t position, std::uint32_t count)
    {
        d_values.erase(d_values.begin() + position,
                       d_values.begin() + position + count);
        d_previous.erase(d_previous.begin() + position,
                         d_previous.begin() + position + count);
        d_listeners.rowsRemoved(this, position, count);
    }

    // Requires `from + count` and `to + count` within the size.
    void move(std::uint32_t from, std::uint32_t count, std::uint32_t to)
    {
        rotate(&d_values, from, count, to);
        rotate(&d_previous, from, count, to);
        const std::uint32_t first = std::min(from, to);
        const std::uint32_t last  = std::max(from, to) + count;
        d_listeners.rowsMoved(this, from, count, to, first, last - first);
    }

    const ArraySourceListeners &listeners() const { return d_listeners; }

  private:
    static void rotate(std::vector<ryhzx::Value> *values, std::uint32_t from,
                       std::uint32_t count, std::uint32_t to)
    {
        const auto begin = values->begin();
        if (to < from) {
            std::rotate(begin + to, begin + from, begin + from + count);
        }
        else {
            std::rotate(begin + from, begin + from + count, begin + to + count);
        }
    }

    std::vector<ryhzx::Value> d_values;
    std::vector<ryhzx::Value> d_previous;
    ArraySourceListeners      d_listeners;
};

// Counts `markDirty`; its value is nil.
class DirtyCounter : public ryhzx::Global {
  public:
    void         markDirty() override { ++d_count; }
    ryhzx::Value value(kyrma::Allocator *) override { return ryhzx::Value(); }
    ryhzx::Value previousValue(kyrma::Allocator *) override { return ryhzx::Value(); }
    std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>>
    weakReference() override
    {
        return nullptr;
    }

    // The count since the last call, and zero again.
    int take()
    {
        const int count = d_count;
        d_count         = 0;
        return count;
    }

  private:
    int d_count = 0;
};

}  // namespace ryhqiv

#endif
