#ifndef INCLUDED_NYQT_ARCHIVEITEMUTIL
#define INCLUDED_NYQT_ARCHIVEITEMUTIL

// Fills archive items as the archive's writer thread makes them: the
// header (frequency 1000000000: the writer records nanoseconds), the
// registrations, calls and returns, and the function data of one argument
// writer's list, whose names become the cookies of the archive's registry
// (new names registered depth first, in the order met, each before what
// its value contains).  Each function replaces what the item held
// (`makeFunctionData` reuses the memory of function data already there).
//
// Thread safety: pure functions; the item and the registry are the
// caller's.
//
//   nyqt::ArchiveItemUtil::makeFunctionData(&item, &registry, arguments);
//   for (int c = before; c < registry.numNames(); ++c) { /* register c */ }

#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kemt {
class DatetimeTz;
}

namespace nyqt {

class ArchiveItem;
class ArgumentNameRegistry;
class NamedArgument;

struct ArchiveItemUtil {
    // The timestamp frequency of archives written in nanoseconds.
    static constexpr std::int64_t k_NANOSECOND_FREQUENCY = 1000000000;

    // archiveHeader {version, localTime, timestamp, 1000000000}.
    static void makeHeader(ArchiveItem            *item,
                           std::string_view        version,
                           const kemt::DatetimeTz &localTime,
                           std::int64_t            timestamp);

    // functionRegistration {cookie, name, the name of `type` (empty for an
    // unknown number)}; a null `name` gives an empty name.
    static void makeFunctionRegistration(ArchiveItem *item,
                                         int          cookie,
                                         const char  *name,
                                         int          type);

    // argumentRegistration {cookie, name}.
    static void makeArgumentRegistration(ArchiveItem     *item,
                                         int              cookie,
                                         std::string_view name);

    // functionCall {instanceCookie, functionCookie, timestamp}.
    static void makeFunctionCall(ArchiveItem *item,
                                 int          instanceCookie,
                                 int          functionCookie,
                                 std::int64_t timestamp);

    // functionReturn {timestamp}.
    static void makeFunctionReturn(ArchiveItem *item, std::int64_t timestamp);

    // functionData with one argument per element of `arguments`, in order:
    // the name turned into its cookie in `registry` (registered when new),
    // an absent value absent, a present one converted with object member
    // names turned into cookies the same way, recursively.
    static void makeFunctionData(
                         ArchiveItem                             *item,
                         ArgumentNameRegistry                    *registry,
                         const std::pmr::vector<NamedArgument>   &arguments);
};

}  // namespace nyqt

#endif
