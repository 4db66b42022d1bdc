#include <konpcre_regex.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <pcre.h>
#include <pthread.h>

namespace {

// --- Memory hooks ----------------------------------------------------------
// The library has process-wide hooks only.  Each block carries the allocator
// it came from in an 8-byte header (null: the plain heap), so that a block
// is always returned to its own allocator, whichever thread frees it.

thread_local kyrma::Allocator *t_currentAllocator = nullptr;

constexpr std::size_t k_HEADER = 8;
static_assert(sizeof(kyrma::Allocator *) <= k_HEADER);

void *hookAllocate(std::size_t size)
{
    kyrma::Allocator *allocator = t_currentAllocator;
    void             *block;
    if (allocator) {
        try {
            block = allocator->allocate(size + k_HEADER);
        }
        catch (...) {   // nothing may unwind through the C library
            return nullptr;
        }
    }
    else {
        block = std::malloc(size + k_HEADER);
    }
    if (!block) {
        return nullptr;
    }
    *static_cast<kyrma::Allocator **>(block) = allocator;
    return static_cast<char *>(block) + k_HEADER;
}

void hookFree(void *address)
{
    if (!address) {
        return;
    }
    void *block = static_cast<char *>(address) - k_HEADER;
    if (kyrma::Allocator *allocator = *static_cast<kyrma::Allocator **>(block)) {
        allocator->deallocate(block);
    }
    else {
        std::free(block);
    }
}

void installHooks()
{
    static const bool installed = [] {
        pcre_malloc       = &hookAllocate;
        pcre_free         = &hookFree;
        pcre_stack_malloc = &hookAllocate;
        pcre_stack_free   = &hookFree;
        return true;
    }();
    (void)installed;
}

// Routes the library's requests on this thread to `allocator` for a scope.
class CurrentAllocatorGuard {
  public:
    explicit CurrentAllocatorGuard(kyrma::Allocator *allocator)
    : d_previous_p(t_currentAllocator)
    {
        t_currentAllocator = allocator;
    }
    CurrentAllocatorGuard(const CurrentAllocatorGuard &) = delete;
    CurrentAllocatorGuard &operator=(const CurrentAllocatorGuard &) = delete;
    ~CurrentAllocatorGuard() { t_currentAllocator = d_previous_p; }

  private:
    kyrma::Allocator *d_previous_p;
};

// --- Recursion limit -------------------------------------------------------
// The library's matcher recurses once per nested match frame on the machine
// stack.  Its limit is set from the stack this thread has left below the
// caller, so that a long subject gives "limit reached" instead of running
// off the end of the stack.

constexpr std::size_t k_ASSUMED_STACK = 1 << 20;   // when bounds are unknown
constexpr std::size_t k_ASSUMED_USED  = 256 << 10;
constexpr std::size_t k_RESERVE       = 64 << 10;  // library, libc, signals

// Bytes of one recursion frame of the matcher, as the library reports it.
std::size_t frameSize()
{
    static const std::size_t size = [] {
        const int negative = pcre_exec(nullptr, nullptr, nullptr, -999, -999,
                                       0, nullptr, 0);
        // Old versions do not report it; their frames were smaller.
        return negative < -64 ? static_cast<std::size_t>(-negative)
                              : std::size_t(1024);
    }();
    return size;
}

struct StackBounds {
    std::uintptr_t low  = 0;
    std::uintptr_t high = 0;
    bool           known = false;
    bool           read  = false;
};

thread_local StackBounds t_stack;

const StackBounds &threadStack()
{
    if (!t_stack.read) {
        t_stack.read = true;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void       *address = nullptr;
            std::size_t size    = 0;
            if (pthread_attr_getstack(&attributes, &address, &size) == 0 &&
                address && size) {
                t_stack.low   = reinterpret_cast<std::uintptr_t>(address);
                t_stack.high  = t_stack.low + size;
                t_stack.known = true;
            }
            pthread_attr_destroy(&attributes);
        }
    }
    return t_stack;
}

unsigned long recursionLimit(int matchLimit)
{
    const StackBounds    &stack = threadStack();
    const std::uintptr_t  here  =
        reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    std::size_t available;
    if (stack.known && here > stack.low && here <= stack.high) {
        available = here - stack.low;
    }
    else {   // an unknown or foreign stack: assume a small thread stack
        available = k_ASSUMED_STACK - k_ASSUMED_USED;
    }
    const std::size_t usable =
        available > k_RESERVE ? available - k_RESERVE : 0;
    unsigned long limit = usable / frameSize();
    if (limit < 1) {
        limit = 1;
    }
    if (matchLimit > 0 && limit > static_cast<unsigned long>(matchLimit)) {
        limit = static_cast<unsigned long>(matchLimit);
    }
    return limit;
}

std::atomic<int> s_defaultMatchLimit{10000000};

}  // close unnamed namespace

void konpcre_RegEx::setDefaultMatchLimit(int limit)
{
    s_defaultMatchLimit.store(limit, std::memory_order_relaxed);
}

int konpcre_RegEx::defaultMatchLimit()
{
    return s_defaultMatchLimit.load(std::memory_order_relaxed);
}

konpcre_RegEx::konpcre_RegEx(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_flags(0)
, d_pattern(d_allocator_p)
, d_compiled_p(nullptr)
, d_matchLimit(defaultMatchLimit())
, d_aligning(8, d_allocator_p)
{
    installHooks();
}

konpcre_RegEx::~konpcre_RegEx()
{
    clear();
}

void konpcre_RegEx::clear()
{
    if (d_compiled_p) {
        pcre_free(d_compiled_p);   // the header names the allocator
        d_compiled_p = nullptr;
    }
    d_flags = 0;
    d_pattern.clear();
}

int konpcre_RegEx::prepare(std::pmr::string *errorMessage, int *errorOffset,
                           const char *pattern, int flags)
{
    KYRS_ASSERT(pattern);
    if (!pattern) {
        pattern = "";
    }
    clear();
    d_flags   = flags;
    d_pattern = pattern;

    const char *error  = nullptr;
    int         offset = 0;
    pcre       *code;
    {
        CurrentAllocatorGuard guard(&d_aligning);
        code = pcre_compile(pattern, flags, &error, &offset, nullptr);
    }
    if (!code) {
        if (errorMessage) {
            *errorMessage = error ? error : "";
        }
        if (errorOffset) {
            *errorOffset = offset;
        }
        return -1;
    }
    d_compiled_p = code;
    return 0;
}

int konpcre_RegEx::numSubpatterns() const
{
    int captures = 0;
    if (d_compiled_p) {
        pcre_fullinfo(static_cast<const pcre *>(d_compiled_p), nullptr,
                      PCRE_INFO_CAPTURECOUNT, &captures);
    }
    return captures;
}

int konpcre_RegEx::execute(int *ovector, int ovectorSize, const char *subject,
                           int length, int startOffset) const
{
    if (!d_compiled_p) {
        return -1;
    }
    if (!subject) {
        subject = "";
        length  = 0;
    }
    KYRS_ASSERT(length >= 0);

    pcre_extra extra{};
    extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit           = static_cast<unsigned long>(d_matchLimit);
    extra.match_limit_recursion = recursionLimit(d_matchLimit);

    CurrentAllocatorGuard guard(&d_aligning);
    const int rc = pcre_exec(static_cast<const pcre *>(d_compiled_p), &extra,
                             subject, length, startOffset, 0, ovector,
                             ovectorSize);
    if (rc >= 0) {   // 0: a match with more groups than pairs asked for
        return 0;
    }
    if (rc == PCRE_ERROR_MATCHLIMIT || rc == PCRE_ERROR_RECURSIONLIMIT) {
        return 1;
    }
    return -1;
}

int konpcre_RegEx::match(std::pair<int, int> *result, const char *subject,
                         int length, int startOffset) const
{
    KYRS_ASSERT(result);
    int       ovector[3];
    const int rc = execute(ovector, 3, subject, length, startOffset);
    if (rc == 0) {
        *result = std::make_pair(ovector[0], ovector[1] - ovector[0]);
    }
    return rc;
}

int konpcre_RegEx::match(const char *subject, int length) const
{
    return execute(nullptr, 0, subject, length, 0);
}

int konpcre_RegEx::match(std::pmr::vector<std::pair<int, int>> *result,
                         const char *subject, int length) const
{
    KYRS_ASSERT(result);
    if (!d_compiled_p) {
        return -1;
    }
    const int captures = numSubpatterns();
    const int size = 3 * (captures + 1);
    struct Vector {   // from the aligning allocator, freed on every path
        kemma::AligningAllocator *allocator;
        int                      *data;
        ~Vector() { allocator->deallocate(data); }
    } ovector{&d_aligning,
              static_cast<int *>(d_aligning.allocate(
                  sizeof(int) * static_cast<std::size_t>(size)))};
    for (int i = 0; i < size; ++i) {
        ovector.data[i] = -1;
    }
    const int rc = execute(ovector.data, size, subject, length, 0);
    if (rc == 0) {
        const int *o = ovector.data;
        result->resize(static_cast<std::size_t>(captures + 1));
        for (int i = 0; i <= captures; ++i) {
            (*result)[static_cast<std::size_t>(i)] =
                std::make_pair(o[2 * i], o[2 * i + 1] - o[2 * i]);
        }
    }
    return rc;
}
