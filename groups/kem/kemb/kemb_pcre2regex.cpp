/*
 * Compiles a pattern once and then matches it, drawing the library's memory from the object's
 * allocator. Preparing compiles the code, makes a match-data block and match context tied to the
 * calling thread, and sets the code pointer last, so a non-null pointer means all three exist.
 * Matching uses that block on the preparing thread and temporary ones elsewhere, then folds the
 * library's codes into a small result set.
 */
#include <kemb_pcre2regex.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

// Must come before pcre2.h: it makes the unsuffixed names stand for the 8-bit ones, whose structs
// the header forward-declares with the suffix _8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <thread>

namespace kemb {
namespace {

// Byte pointers are cast to PCRE2_SPTR and byte counts passed as code-unit counts, which holds
// only for one-byte units.
static_assert(sizeof(PCRE2_UCHAR) == 1);

// The second argument is the pointer registered with the general context, the address of
// d_aligning. A null return tells the library that memory ran out.
void *allocateForLibrary(PCRE2_SIZE size, void *allocator)
{
    try {
        return static_cast<kyrma::Allocator *>(allocator)->allocate(size);
    }
    catch (...) {   // nothing may unwind through the C library
        return nullptr;
    }
}

void freeForLibrary(void *address, void *allocator)
{
    static_cast<kyrma::Allocator *>(allocator)->deallocate(address);
}

// Copied into each object at construction, so a change does not reach existing objects. Relaxed
// order is enough because no other data is published through it.
std::atomic<unsigned int> s_defaultMatchLimit{10000000};

}  // close unnamed namespace

// The match data of the thread that last prepared the regex, kept so that
// matching on that thread allocates nothing.
class Pcre2MatchDataCache {
  public:
    Pcre2MatchDataCache() = default;
    Pcre2MatchDataCache(const Pcre2MatchDataCache &) = delete;
    Pcre2MatchDataCache &operator=(const Pcre2MatchDataCache &) = delete;
    ~Pcre2MatchDataCache() { release(); }

    // Frees the previous match data and records the calling thread, then
    // makes match data for `code` and a match context with `matchLimit`
    // on `general`.  Returns 0, or -1 (with nothing kept) when memory runs
    // out or `jit` is set.
    int setUp(pcre2_general_context *general, const pcre2_code *code,
              unsigned int matchLimit, bool jit)
    {
        release();
        d_threadId   = std::this_thread::get_id();
        d_general_p  = general;
        d_code_p     = code;
        d_matchLimit = matchLimit;
        d_jit        = jit;
        // Sized for the groups of this code, so it is made anew for each pattern: three groups
        // need four offset pairs, the first for the whole match.
        d_matchData_p    = pcre2_match_data_create_from_pattern(code, general);
        d_matchContext_p = pcre2_match_context_create(general);
        if (d_matchContext_p) {
            pcre2_set_match_limit(d_matchContext_p, matchLimit);
        }
        if (!d_matchData_p || !d_matchContext_p || d_jit) {
            release();
            return -1;
        }
        return 0;
    }

    // Frees the match context, then the match data.
    void release()
    {
        pcre2_match_context_free(d_matchContext_p);
        pcre2_match_data_free(d_matchData_p);
        // Null again so that a second release, such as the destructor's, does not free twice.
        d_matchContext_p = nullptr;
        d_matchData_p    = nullptr;
    }

    // The recorded thread id survives release, so the data pointer is checked as well.
    bool isOwnThread() const
    {
        return d_matchData_p && d_threadId == std::this_thread::get_id();
    }

    unsigned int         matchLimit() const { return d_matchLimit; }
    pcre2_match_data    *matchData() const { return d_matchData_p; }
    pcre2_match_context *matchContext() const { return d_matchContext_p; }

  private:
    std::thread::id        d_threadId;
    pcre2_general_context *d_general_p       = nullptr;
    const pcre2_code      *d_code_p          = nullptr;
    unsigned int           d_matchLimit      = 0;
    bool                   d_jit             = false;
    pcre2_match_data      *d_matchData_p     = nullptr;
    pcre2_match_context   *d_matchContext_p  = nullptr;
};

void Pcre2Regex::setDefaultMatchLimit(unsigned int limit)
{
    s_defaultMatchLimit.store(limit, std::memory_order_relaxed);
}

unsigned int Pcre2Regex::defaultMatchLimit()
{
    return s_defaultMatchLimit.load(std::memory_order_relaxed);
}

// The group count in a positive code is dropped, so matchOnThisThread walks the full offset vector
// instead.
int Pcre2Regex::resultOf(int code)
{
    if (code >= 0) {
        return 0;
    }
    switch (code) {
      case PCRE2_ERROR_MATCHLIMIT:    return 1;
      case PCRE2_ERROR_JIT_STACKLIMIT: return 2;
      default:                        return -1;
    }
}

// The general context allocates through d_aligning at once, so d_aligning must be declared before
// it. If either context cannot be made, d_compile_p is null and prepare returns -1.
Pcre2Regex::Pcre2Regex(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_aligning(8, d_allocator_p)
, d_flags(0)
, d_pattern(d_allocator_p)
, d_general_p(pcre2_general_context_create(&allocateForLibrary,
                                           &freeForLibrary, &d_aligning))
, d_compile_p(d_general_p ? pcre2_compile_context_create(d_general_p)
                          : nullptr)
, d_code_p(nullptr)
, d_matchLimit(defaultMatchLimit())
, d_cache(std::allocate_shared<Pcre2MatchDataCache>(
      std::pmr::polymorphic_allocator<Pcre2MatchDataCache>(d_allocator_p)))
{
}

// What is freed here returns through d_aligning, a member and so still alive while the body runs.
// The library's free functions accept null, which covers contexts that were not made.
Pcre2Regex::~Pcre2Regex()
{
    d_cache.reset();
    clear();
    pcre2_compile_context_free(d_compile_p);
    pcre2_general_context_free(d_general_p);
}

// The cached match data stays, but with d_code_p null the match methods return before using it.
void Pcre2Regex::clear()
{
    pcre2_code_free(d_code_p);
    d_code_p = nullptr;
    d_flags  = 0;
    d_pattern.clear();
}

int Pcre2Regex::prepare(const char *pattern, int flags)
{
    KYRS_ASSERT(pattern);
    if (!pattern) {
        pattern = "";
    }
    clear();
    d_pattern = pattern;
    d_flags   = flags;
    if (!d_compile_p) {
        return -1;   // the contexts could not be made
    }
    int         error  = 0;
    PCRE2_SIZE  offset = 0;
    pcre2_code *code   = pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0,
        &error, &offset, d_compile_p);
    if (!code) {
        return -1;
    }
    // Done before d_code_p is set, so a failure leaves the object unprepared; the local code has
    // no other owner then and is freed here.
    if (d_cache->setUp(d_general_p, code, d_matchLimit,
                       (flags & k_FLAG_JIT) != 0) != 0) {
        pcre2_code_free(code);
        return -1;
    }
    d_code_p = code;
    return 0;
}

int Pcre2Regex::match(const char          *subject,
                      std::size_t          length,
                      pcre2_match_data    *matchData,
                      pcre2_match_context *matchContext) const
{
    if (d_flags & k_FLAG_JIT) {
        return -1;
    }
    if (!d_code_p || !matchData) {
        return -1;
    }
    if (!subject) {
        subject = "";
        length  = 0;
    }
    return resultOf(pcre2_match(d_code_p,
                                reinterpret_cast<PCRE2_SPTR>(subject), length,
                                0, PCRE2_NO_UTF_CHECK, matchData,
                                matchContext));
}

int Pcre2Regex::matchOnThisThread(std::pmr::vector<std::string_view> *result,
                                  const char *subject,
                                  std::size_t length) const
{
    if (!d_code_p || (d_flags & k_FLAG_JIT)) {
        return -1;
    }
    pcre2_match_data    *data    = d_cache->matchData();
    pcre2_match_context *context = d_cache->matchContext();
    const bool           perCall = !d_cache->isOwnThread();
    // A match writes its offsets into the match data, so another thread must not borrow the
    // preparing thread's block.
    if (perCall) {
        data    = pcre2_match_data_create_from_pattern(d_code_p, d_general_p);
        context = pcre2_match_context_create(d_general_p);
        if (context) {
            // Taken from the cache because setMatchLimit may have changed d_matchLimit since
            // prepare; all threads then match under the same limit.
            pcre2_set_match_limit(context, d_cache->matchLimit());
        }
    }
    int rc = -1;
    if (data && context) {
        rc = match(subject, length, data, context);
        // A failed match leaves the caller's old entries in place.
        if (rc == 0 && result) {
            const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(data);
            // Unset groups are counted too, so an entry's index equals its group number. With
            // "([a-z-]*)(?:-([\d\.]*))?=(.*)" and "name=value" the four pairs are (0, 10), (0, 4),
            // unset and (5, 10), and entry 2 becomes a null view.
            const uint32_t    pairs   = pcre2_get_ovector_count(data);
            result->clear();
            for (uint32_t i = 0; i < pairs; ++i) {
                const PCRE2_SIZE begin = ovector[2 * i];
                const PCRE2_SIZE end   = ovector[2 * i + 1];
                // Unset groups are (PCRE2_UNSET, PCRE2_UNSET); a \K inside
                // a look-ahead can even end a match before its start.
                if (begin >= end || end > length) {
                    result->emplace_back();
                }
                else {
                    result->emplace_back(subject + begin, end - begin);
                }
            }
        }
    }
    // The cached pair belongs to d_cache and must survive the call. The views in *result point
    // into the subject, so they do not depend on the freed data.
    if (perCall) {
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
    }
    return rc;
}

int Pcre2Regex::match(const char *subject, std::size_t length) const
{
    return matchOnThisThread(nullptr, subject, length);
}

int Pcre2Regex::matchSubstrings(std::pmr::vector<std::string_view> *result,
                                const char *subject, std::size_t length) const
{
    KYRS_ASSERT(result);
    return matchOnThisThread(result, subject, length);
}

}  // namespace kemb

// Compiled in a batch with other sources: the width applies to this file only.
#undef PCRE2_CODE_UNIT_WIDTH
