#ifndef INCLUDED_TUKT_SPAN
#define INCLUDED_TUKT_SPAN

// A list argument of the table protocols and a part of a table event: a
// pointer to the first of `size()` constant entries and an unsigned 32-bit
// count, in that order and nothing else.  Table events carry their parts in
// this same form, so a part of an event passes unchanged to an operation
// that takes a list (`moveRows` with an order, for instance).
//
// A span does not own its entries; they must outlive it.  An empty span may
// have a null pointer.  Thread safety: a plain value.
//
//   const tukt::IndexRange order[] = {{2, 3}, {0, 2}};
//   table->moveRows(tukt::Span<tukt::IndexRange>(order, 2));
//   for (const tukt::IndexRange &range : event.rowInserts) { ... }

#include <cstdint>
#include <type_traits>

namespace tukt {

template <class TYPE>
class Span {
  public:
    typedef TYPE value_type;

    // Empty.
    constexpr Span() = default;

    // The `count` entries at `data` (null only when `count` is 0).
    constexpr Span(const TYPE *data, std::uint32_t count)
    : d_data_p(data)
    , d_count(count)
    {}

    // The entries of a contiguous container (`data()` and `size()` of
    // TYPE entries, such as a vector or an array), which must outlive the
    // span and not grow while it is used.
    template <class CONTAINER,
              class = std::enable_if_t<std::is_convertible_v<
                  decltype(std::declval<const CONTAINER &>().data()),
                  const TYPE *>>>
    constexpr Span(const CONTAINER &container)  // NOLINT: implicit on purpose
    : d_data_p(container.data())
    , d_count(std::uint32_t(container.size()))
    {}

    constexpr const TYPE   *data() const { return d_data_p; }
    constexpr std::uint32_t size() const { return d_count; }
    constexpr bool          empty() const { return d_count == 0; }

    // Requires `index < size()`.
    constexpr const TYPE &operator[](std::uint32_t index) const
    {
        return d_data_p[index];
    }

    constexpr const TYPE *begin() const { return d_data_p; }
    constexpr const TYPE *end() const { return d_data_p + d_count; }

  private:
    const TYPE   *d_data_p = nullptr;
    std::uint32_t d_count  = 0;
};

}  // namespace tukt

#endif
