#ifndef INCLUDED_KONPCRE_REGEX
#define INCLUDED_KONPCRE_REGEX

// An allocator-aware regular expression over the classic PCRE 8.x library:
// compile once with `prepare`, then match many times.  Every match is
// bounded: by a match limit (the process-wide default 10000000 unless set
// per object) and by a recursion limit fitted to the calling thread's stack,
// since the library recurses on the machine stack.  Hitting either limit
// gives result 1, distinct from "no match" (-1), so a hostile pattern or a
// long subject from outside ends in a result code, never in a crashed
// thread.
//
// All memory of the library (the compiled pattern and any match memory)
// comes from the object's allocator, through an aligning allocator (8
// bytes).  The library offers only process-wide memory hooks; they are
// installed once and route each request to the allocator of the object
// whose call is running on that thread (the plain heap otherwise).
//
// Flags are the library's option bits, passed unchanged (0, or 0x800 for
// UTF-8 patterns and subjects).
//
// Thread safety: a prepared object may be matched from several threads at
// once (all match memory is per call; the allocator must then be
// thread-safe).  `prepare` and `clear` need exclusive access.
//
//   konpcre_RegEx re(basicAllocator);
//   if (re.prepare(&message, &offset, "^[a-z]+=(\\d+)$", 0) != 0) { ... }
//   std::pair<int, int> whole;
//   if (re.match(&whole, text, length) == 0) { ... }

#include <kemma_aligningallocator.h>

#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

namespace kyrma {
class Allocator;
}

class konpcre_RegEx {
  public:
    static constexpr int k_FLAG_UTF8 = 0x800;

    // The match limit given to objects created from now on (initially
    // 10000000).
    static void setDefaultMatchLimit(int limit);
    static int defaultMatchLimit();

    // An unprepared expression; memory from `basicAllocator` (the default
    // allocator when null).
    explicit konpcre_RegEx(kyrma::Allocator *basicAllocator = nullptr);
    konpcre_RegEx(const konpcre_RegEx &) = delete;
    konpcre_RegEx &operator=(const konpcre_RegEx &) = delete;
    ~konpcre_RegEx();

    // Frees any compiled pattern, stores `pattern` and `flags` and compiles
    // the pattern with `flags` as option bits.  Returns 0 on success.  On
    // failure returns -1, leaves the object unprepared and stores the
    // library's error text into `*errorMessage` and the offset of the error
    // in the pattern into `*errorOffset` (each when not null).
    int prepare(std::pmr::string *errorMessage, int *errorOffset,
                const char *pattern, int flags);

    // Frees the compiled pattern; flags 0, empty pattern.
    void clear();

    // Matches the `length` bytes at `subject` (null: the empty subject)
    // from `startOffset`.  Returns 0 on a match, storing the offset and
    // length of the whole match into `*result`; 1 when the match limit or
    // the recursion limit was reached; -1 for no match, an unprepared
    // object or any other error.
    int match(std::pair<int, int> *result, const char *subject, int length,
              int startOffset = 0) const;

    // Same results, without outputs, from offset 0.
    int match(const char *subject, int length) const;

    // Same results, from offset 0; on a match `*result` gets capture count
    // + 1 pairs (offset, length): the whole match, then each group in
    // order.  An unset group is (-1, 0).  `*result` is left alone
    // otherwise.
    int match(std::pmr::vector<std::pair<int, int>> *result,
              const char *subject, int length) const;

    // The number of capturing groups of the prepared pattern; 0 when it
    // has none or the object is not prepared.
    int numSubpatterns() const;

    bool isPrepared() const { return d_compiled_p != nullptr; }
    const std::pmr::string &pattern() const { return d_pattern; }
    int flags() const { return d_flags; }

    // The match limit of later match calls.
    int matchLimit() const { return d_matchLimit; }
    void setMatchLimit(int limit) { d_matchLimit = limit; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    int execute(int *ovector, int ovectorSize, const char *subject,
                int length, int startOffset) const;

    kyrma::Allocator                 *d_allocator_p;
    int                               d_flags;
    std::pmr::string                  d_pattern;
    void                             *d_compiled_p;   // the library's code
    int                               d_matchLimit;
    mutable kemma::AligningAllocator  d_aligning;
};

#endif
