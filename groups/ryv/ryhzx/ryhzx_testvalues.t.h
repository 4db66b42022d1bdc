#ifndef INCLUDED_RYHZX_TESTVALUES_T
#define INCLUDED_RYHZX_TESTVALUES_T

// Makers of worksheet values for tests: one call per value, texts made by
// the string store given (an allocator's by default).
//
//   ryhzx::TestValues m(&allocator);
//   ryhzx::Value v = m.sequence({m.number(1), m.text("a")});

#include <ryhzx_error.h>
#include <ryhzx_stringstore.h>
#include <ryhzx_value.h>

#include <kyrma_allocator.h>

#include <initializer_list>
#include <memory>
#include <string_view>

namespace ryhzx {

class TestValues {
  public:
    explicit TestValues(kyrma::Allocator *allocator)
    : d_allocator_p(allocator)
    , d_ownStore(allocator)
    , d_store_p(&d_ownStore)
    {
    }

    // Texts made by `store` (a runtime, for example).
    TestValues(kyrma::Allocator *allocator, RuntimeStringStore *store)
    : d_allocator_p(allocator)
    , d_ownStore(allocator)
    , d_store_p(store)
    {
    }

    static Value number(double x)
    {
        Value v;
        v.setNumber(x);
        return v;
    }
    static Value logical(bool b)
    {
        Value v;
        v.setLogical(b);
        return v;
    }
    static Value interval(std::int64_t days, std::int64_t microseconds)
    {
        Value v;
        v.setInterval(days, microseconds);
        return v;
    }
    static Value date(int year, int month, int day)
    {
        Value v;
        v.setDate(kemt::Date(year, month, day));
        return v;
    }
    static Value datetime(const kemt::Datetime &when)
    {
        Value v;
        v.setDatetime(when);
        return v;
    }
    Value text(std::string_view bytes) const
    {
        Value v;
        v.setText(d_store_p->createString(bytes.data(), bytes.size()));
        return v;
    }
    // A sequence of the elements, its vector from the allocator.
    Value sequence(std::initializer_list<Value> elements) const
    {
        Value v;
        v.setSequence(std::allocate_shared<ValueVector>(
            std::pmr::polymorphic_allocator<ValueVector>(d_allocator_p),
            elements));
        return v;
    }
    // An error of `frames` empty frames; without details when negative.
    Value error(int frames) const
    {
        Value v;
        if (frames < 0) {
            v.setError(Error());
            return v;
        }
        Error error(std::allocate_shared<Error::Frames>(
            std::pmr::polymorphic_allocator<Error::Frames>(d_allocator_p)));
        for (int i = 0; i < frames; ++i) {
            error.frames()->emplace_back();
        }
        v.setError(error);
        return v;
    }
    // An error with one frame {function, message}.
    Value error(std::string_view function, std::string_view message) const
    {
        Value v;
        ErrorUtil::makeError(&v, d_allocator_p, true, function, message);
        return v;
    }

  private:
    kyrma::Allocator    *d_allocator_p;
    AllocatorStringStore d_ownStore;
    RuntimeStringStore  *d_store_p;
};

}  // namespace ryhzx

#endif
