#ifndef INCLUDED_KYRMT_JOB
#define INCLUDED_KYRMT_JOB

// A function of no arguments handed to another thread to run (a queued
// job): a copyable wrapper like `std::function<void()>`, but a target of up
// to `k_INLINE_SIZE` bytes that moves without throwing lives inside the job
// itself.  A job made on one thread and run and destroyed on another then
// costs no allocation at all, where a function wrapper allocates a block
// for every target that is not trivially copyable and small (a shared
// pointer is neither), and that block is freed on the other thread.
// Larger targets, and targets whose move may throw, go to the heap as a
// function wrapper's do.
//
// A job converts from any callable (a function wrapper among them: it is
// then the target) and to a function wrapper (the job is then the
// wrapper's target), so code written for either accepts the other.
// Calling an empty job throws `std::bad_function_call`.
//
// Thread safety: a job is a value; distinct jobs may be used on distinct
// threads at once.
//
//   kyrmt::Job job([record = std::move(record)] { handle(record); });
//   queue.push_back(std::move(job));   // no copy of the record, no block
//   queue.front()();

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace kyrmt {

class Job {
  public:
    // The largest target kept inside the job.
    static constexpr std::size_t k_INLINE_SIZE = 96;

    // An empty job.
    Job() noexcept = default;
    Job(std::nullptr_t) noexcept {}

    // A job running a copy of `target` (moved from an rvalue).
    template <class TARGET,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<TARGET>, Job>
                                       && std::is_invocable_v<std::decay_t<TARGET> &>
                                       && std::is_copy_constructible_v<std::decay_t<TARGET>>>>
    Job(TARGET &&target)   // NOLINT: converts, as a function wrapper does
    {
        emplace<std::decay_t<TARGET>>(std::forward<TARGET>(target));
    }

    // A job whose target is made from `arguments` where it will stay (not
    // made elsewhere and moved in).
    template <class TARGET,
              class... ARGUMENTS,
              class = std::enable_if_t<std::is_invocable_v<TARGET &>
                                       && std::is_copy_constructible_v<TARGET>>>
    explicit Job(std::in_place_type_t<TARGET>, ARGUMENTS &&...arguments)
    {
        emplace<TARGET>(std::forward<ARGUMENTS>(arguments)...);
    }

    Job(const Job &original)
    : d_ops_p(original.d_ops_p)
    {
        if (d_ops_p) {
            d_ops_p->copy(d_storage, original.d_storage);
        }
    }

    Job(Job &&original) noexcept
    : d_ops_p(original.d_ops_p)
    {
        if (d_ops_p) {
            d_ops_p->move(d_storage, original.d_storage);
            original.d_ops_p = nullptr;
        }
    }

    ~Job() { reset(); }

    Job &operator=(const Job &rhs)
    {
        if (this != &rhs) {
            Job copy(rhs);
            *this = std::move(copy);
        }
        return *this;
    }

    Job &operator=(Job &&rhs) noexcept
    {
        if (this != &rhs) {
            reset();
            if (rhs.d_ops_p) {
                rhs.d_ops_p->move(d_storage, rhs.d_storage);
                d_ops_p     = rhs.d_ops_p;
                rhs.d_ops_p = nullptr;
            }
        }
        return *this;
    }

    Job &operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    // Runs the target (as a function wrapper does, not as const).
    void operator()() const
    {
        if (!d_ops_p) {
            throw std::bad_function_call();
        }
        d_ops_p->invoke(const_cast<unsigned char *>(d_storage));
    }

    explicit operator bool() const noexcept { return d_ops_p != nullptr; }

    // Whether the target lives inside the job (false when empty).
    bool isInline() const noexcept { return d_ops_p && d_ops_p->inlineTarget; }

  private:
    struct Ops {
        void (*invoke)(void *storage);
        void (*copy)(void *to, const void *from);
        void (*move)(void *to, void *from) noexcept;   // leaves `from` destroyed
        void (*destroy)(void *storage) noexcept;
        bool inlineTarget;
    };

    template <class STORED>
    static constexpr bool fitsInline()
    {
        return sizeof(STORED) <= k_INLINE_SIZE
               && alignof(STORED) <= alignof(std::max_align_t)
               && std::is_nothrow_move_constructible_v<STORED>;
    }

    template <class STORED>
    static STORED *inlineTarget(void *storage) noexcept
    {
        return std::launder(static_cast<STORED *>(storage));
    }

    template <class STORED>
    static constexpr Ops s_inlineOps = {
        [](void *storage) { (*inlineTarget<STORED>(storage))(); },
        [](void *to, const void *from) {
            ::new (to) STORED(*inlineTarget<STORED>(const_cast<void *>(from)));
        },
        [](void *to, void *from) noexcept {
            STORED *source = inlineTarget<STORED>(from);
            ::new (to) STORED(std::move(*source));
            source->~STORED();
        },
        [](void *storage) noexcept { inlineTarget<STORED>(storage)->~STORED(); },
        true};

    template <class STORED>
    static constexpr Ops s_heapOps = {
        [](void *storage) { (**static_cast<STORED **>(storage))(); },
        [](void *to, const void *from) {
            *static_cast<STORED **>(to) = new STORED(**static_cast<STORED *const *>(from));
        },
        [](void *to, void *from) noexcept {
            *static_cast<STORED **>(to) = *static_cast<STORED **>(from);
        },
        [](void *storage) noexcept { delete *static_cast<STORED **>(storage); },
        false};

    template <class STORED, class... ARGUMENTS>
    void emplace(ARGUMENTS &&...arguments)
    {
        if constexpr (fitsInline<STORED>()) {
            ::new (static_cast<void *>(d_storage)) STORED(std::forward<ARGUMENTS>(arguments)...);
            d_ops_p = &s_inlineOps<STORED>;
        }
        else {
            *reinterpret_cast<STORED **>(d_storage) =
                new STORED(std::forward<ARGUMENTS>(arguments)...);
            d_ops_p = &s_heapOps<STORED>;
        }
    }

    void reset() noexcept
    {
        if (d_ops_p) {
            d_ops_p->destroy(d_storage);
            d_ops_p = nullptr;
        }
    }

    alignas(std::max_align_t) unsigned char d_storage[k_INLINE_SIZE];
    const Ops *d_ops_p = nullptr;
};

}  // namespace kyrmt

#endif
