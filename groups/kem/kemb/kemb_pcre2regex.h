#ifndef INCLUDED_KEMB_PCRE2REGEX
#define INCLUDED_KEMB_PCRE2REGEX

// An allocator-aware regular expression over PCRE2 (8-bit code units):
// compile once with `prepare`, then match many times.  Every match is
// bounded by a match limit (the process-wide default 10000000 unless set
// per object); hitting it gives result 1, distinct from "no match" (-1).
//
// All library memory (contexts, compiled code, match data and the
// matcher's backtracking frames) comes from the object's allocator, through
// an aligning allocator (8 bytes); an allocation failure, including an
// exception from the allocator, is reported to the library as "no memory".
//
// Flag bit 4 (`k_FLAG_JIT`, 16) asks for just-in-time compilation, which
// this system does not provide: with it set, `prepare` and every match fail.
//
// Thread safety: a prepared object may be matched from several threads at
// once.  The thread that prepared it matches without allocating (it reuses
// one match-data block); other threads allocate match data per call.
// `prepare` and `clear` need exclusive access.
//
//   kemb::Pcre2Regex re(basicAllocator);
//   re.prepare("([a-z-]*)(?:-([\\d\\.]*))?=(.*)", 0);
//   std::pmr::vector<std::string_view> parts;
//   if (re.matchSubstrings(&parts, spec.data(), spec.size()) == 0) { ... }

#include <kemma_aligningallocator.h>

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_general_context_8;
struct pcre2_real_compile_context_8;
struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;

namespace kyrma {
class Allocator;
}

namespace kemb {

class Pcre2MatchDataCache;

class Pcre2Regex {
  public:
    static constexpr int k_FLAG_JIT = 16;

    // The match limit given to objects created from now on (initially
    // 10000000).
    static void setDefaultMatchLimit(unsigned int limit);
    static unsigned int defaultMatchLimit();

    // The result of a match for the library's result code `code`: 0 for a
    // match (code >= 0), 1 for the match limit (-47), 2 for the
    // just-in-time stack limit (-46), -1 for anything else.
    static int resultOf(int code);

    // An unprepared expression; memory from `basicAllocator` (the default
    // allocator when null).
    explicit Pcre2Regex(kyrma::Allocator *basicAllocator = nullptr);
    Pcre2Regex(const Pcre2Regex &) = delete;
    Pcre2Regex &operator=(const Pcre2Regex &) = delete;
    ~Pcre2Regex();

    // Frees the compiled code; flags 0, empty pattern.
    void clear();

    // Clears, stores `pattern` and `flags`, compiles the NUL-terminated
    // `pattern` (no options) and sets up the match data of the calling
    // thread.  Returns 0 on success; -1 when the pattern does not compile,
    // memory runs out, or `flags` asks for just-in-time compilation; the
    // object is then unprepared.
    int prepare(const char *pattern, int flags);

    // Matches the `length` bytes at `subject` (null: the empty subject)
    // from offset 0 with the given match data and match context (made on
    // this object's memory).  Returns 0 on a match, 1 when the match limit
    // was reached, 2 when the just-in-time stack limit was reached, and -1
    // for no match, an unprepared object or any other error; -1 at once
    // when the flags ask for just-in-time compilation.
    int match(const char                   *subject,
              std::size_t                   length,
              pcre2_real_match_data_8      *matchData,
              pcre2_real_match_context_8   *matchContext) const;

    // Same results, with the preparing thread's match data on that thread
    // and per-call match data on any other.
    int match(const char *subject, std::size_t length) const;

    // Same results; on a match `*result` is replaced by one entry per
    // group and one for the whole match (first): a view into `subject`, or
    // a null view for a group that is unset or empty.
    int matchSubstrings(std::pmr::vector<std::string_view> *result,
                        const char *subject, std::size_t length) const;

    bool isPrepared() const { return d_code_p != nullptr; }
    const std::pmr::string &pattern() const { return d_pattern; }
    int flags() const { return d_flags; }

    // The match limit; a new value takes effect at the next `prepare`.
    unsigned int matchLimit() const { return d_matchLimit; }
    void setMatchLimit(unsigned int limit) { d_matchLimit = limit; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    // Matches with the preparing thread's match data on that thread and
    // per-call match data elsewhere; on a match fills `*result` when not
    // null.
    int matchOnThisThread(std::pmr::vector<std::string_view> *result,
                          const char *subject, std::size_t length) const;

    kyrma::Allocator                      *d_allocator_p;
    mutable kemma::AligningAllocator       d_aligning;
    int                                    d_flags;
    std::pmr::string                       d_pattern;
    pcre2_real_general_context_8          *d_general_p;
    pcre2_real_compile_context_8          *d_compile_p;
    pcre2_real_code_8                     *d_code_p;
    unsigned int                           d_matchLimit;
    std::shared_ptr<Pcre2MatchDataCache>   d_cache;
};

}  // namespace kemb

#endif
