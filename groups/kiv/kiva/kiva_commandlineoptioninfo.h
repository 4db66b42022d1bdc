#ifndef INCLUDED_KIVA_COMMANDLINEOPTIONINFO
#define INCLUDED_KIVA_COMMANDLINEOPTIONINFO

// One row of a command-line table: an option (takes a value), a flag (a
// BOOL row, takes none) or a non-option (a positional argument, empty tag).
//
// - tag: 'x|long' for the short tag 'x' and the long tag "long", "long"
//   for a long tag only, empty for a non-option (syntax checked by
//   `kiva_CommandLine::validateTag`).
// - name: identifies the row in messages about non-options; must not be
//   empty.  A table stores it cut at its first '=' ("count=N" is "count").
// - description: must not be empty.
// - type info and occurrence info: see their components.
//
// Guarantees: a plain, copyable, allocator-aware value.  Thread safety:
// distinct objects on distinct threads.
//
//   int port = 55777;
//   kiva_CommandLineOptionInfo row("p|port", "port", "TCP port of the host",
//                                  kiva_CommandLineTypeInfo(&port));

#include <kiva_commandlineoccurrenceinfo.h>
#include <kiva_commandlinetypeinfo.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma { class Allocator; }

class kiva_CommandLineOptionInfo {
  public:
    // A row with the given parts; `occurrenceInfo` defaults to an optional
    // row without default value.
    kiva_CommandLineOptionInfo(
              std::string_view                      tag,
              std::string_view                      name,
              std::string_view                      description,
              const kiva_CommandLineTypeInfo       &typeInfo,
              const kiva_CommandLineOccurrenceInfo &occurrenceInfo
                                          = kiva_CommandLineOccurrenceInfo(),
              kyrma::Allocator                     *basicAllocator = nullptr);

    // A copy of `original` on `basicAllocator`.
    kiva_CommandLineOptionInfo(const kiva_CommandLineOptionInfo &original,
                               kyrma::Allocator *basicAllocator = nullptr);

    kiva_CommandLineOptionInfo &
    operator=(const kiva_CommandLineOptionInfo &rhs);

    ~kiva_CommandLineOptionInfo();

    // Replaces the name.
    void setName(std::string_view name);

    const std::pmr::string &tag() const { return d_tag; }
    const std::pmr::string &name() const { return d_name; }
    const std::pmr::string &description() const { return d_description; }
    const kiva_CommandLineTypeInfo &typeInfo() const { return d_typeInfo; }
    const kiva_CommandLineOccurrenceInfo &occurrenceInfo() const
    {
        return d_occurrenceInfo;
    }

    // Whether the tag is empty (a positional argument).
    bool isNonOption() const { return d_tag.empty(); }

    // Whether the row is of type BOOL.
    bool isFlag() const;

    // Whether the tag has the form 'x|...': the second character is '|'.
    bool hasShortTag() const { return d_tag.size() >= 2 && '|' == d_tag[1]; }

    // The short tag; requires `hasShortTag()`.
    char shortTag() const { return d_tag[0]; }

    // The text after 'x|' when there is a short tag, else the whole tag.
    std::string_view longTag() const;

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator               *d_allocator_p;
    std::pmr::string                d_tag;
    std::pmr::string                d_name;
    std::pmr::string                d_description;
    kiva_CommandLineTypeInfo        d_typeInfo;
    kiva_CommandLineOccurrenceInfo  d_occurrenceInfo;
};

#endif
