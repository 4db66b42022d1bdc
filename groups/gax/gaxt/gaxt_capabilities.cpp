/*
 * Keeps a map from capability name to record in which the first registration of a name wins.
 * Records enter through addCapability: the built-in table is fed through it entry by entry, after
 * a caller's callback has had its turn. That order lets the callback's records take precedence
 * over built-in ones of the same name. The lookups read the same map without changing it and
 * compare names exactly, case included.
 */
#include <gaxt_capabilities.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_log.h>
#include <kyrma_defaultallocator.h>

#include <string>

KIVL_LOG_SET_CATEGORY("GAXT.CAPABILITIES");

namespace gaxt {

// A null allocator becomes the default one first; each string then asks for its own allocator
// under its field's name. Both texts are copied, so the caller's views may end after the call.
CapabilityRecord::CapabilityRecord(std::string_view  name,
                                   std::string_view  owner,
                                   const kemt::Date &deprecationDate,
                                   kyrma::Allocator *allocator)
: d_name(name, mefma::TaggedAllocatorUtil::allocatorFor(
                   kyrma::DefaultAllocator::orDefault(allocator), "d_name"))
, d_owner(owner, mefma::TaggedAllocatorUtil::allocatorFor(
                     kyrma::DefaultAllocator::orDefault(allocator), "d_owner"))
, d_deprecationDate(deprecationDate)
{}

Capabilities::Capabilities(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_records(d_allocator_p)
{}

void Capabilities::addCapability(std::string_view  name,
                                 std::string_view  owner,
                                 const kemt::Date &deprecationDate)
{
    // Looking up before anything is built means that a duplicate neither reaches the log nor
    // creates a record.
    if (d_records.find(name) != d_records.end()) {
        return;
    }
    // A string_view need not end in a null character, which %s relies on, hence the copy.
    const std::string text(name);
    KIVL_LOGF_DEBUG("Adding capability: %s", text.c_str());
    // Piecewise construction builds key and record directly in the map node. The name is stored
    // twice, as the key and inside the record.
    d_records.emplace(std::piecewise_construct,
                      std::forward_as_tuple(name),
                      std::forward_as_tuple(name, owner, deprecationDate,
                                            d_allocator_p));
}

namespace {

struct BuiltIn {
    const char *d_name;
    int         d_year;
    int         d_month;
    int         d_day;
};

// In the order they are added (the dates are not in order: the
// transparent web view was dated after the lock-protected list).
const BuiltIn k_BUILT_INS[] = {
    {"RESOLVING_CAN_IGNORE_CACHE", 2013, 9, 1},
    {"CAN_UPDATE_RESOLVER_CACHE", 2013, 9, 1},
    {"CAN_FIX_APP_VERSION", 2013, 12, 1},
    {"UPDATED_LOGGER_DATA", 2013, 12, 31},
    {"HWND_PLUGIN_KEEPS_STATE", 2014, 2, 1},
    {"PROCESSHANDLE_UNREGISTER_FIXED", 2014, 10, 17},
    {"OVERLAPPED_WINDOW_FIX", 2014, 10, 17},
    {"TIMEZONE_ENVINFO_UPDATES", 2014, 11, 17},
    {"INCLUDE_VYT1_EXECUTABLE", 2015, 1, 5},
    {"PROCESS_MEMORY_INFORMATION_BY_PID", 2015, 10, 1},
    {"TRANSPARENT_KVOVYT1_WEBVIEW", 2016, 1, 1},
    {"LOCK_PROTECTED_ACCESS_TO_APP_LIST", 2015, 12, 1},
    {"WIN32_GETWINDOW_AVAILABLE", 2016, 4, 1},
    {"WIN32_SHOWWINDOWASYNC_AVAILABLE", 2016, 6, 1},
    {"JS_CPU_PROFILER_AVAILABLE", 2016, 7, 1},
    {"WIN32_FILESYSTEM_APIS_AVAILABLE", 2016, 11, 1},
    {"CACHESERVICE_GET_CALLBACK_INTERFACE", 2017, 1, 1},
    {"VUSA_HWND_IS_UNSIGNED", 2017, 1, 1},
    {"KVOVYT1_DATATRANSFER_SETDATA_NUMERIC", 2017, 3, 1},
    {"VUSA_SHELL_AVAILABLE", 2017, 5, 1},
    {"VUSA_WTS_AVAILABLE", 2017, 5, 1},
    {"KVOVYT2_OUT_OF_PROCESS_GPU", 2018, 10, 1},
};

// Whoever answers for the built-in flags: the desktop runtime itself.
const char k_BUILT_IN_OWNER[] = "sorvel";

}  // namespace

void Capabilities::addBuiltInCapabilities(
                           const std::function<void(Capabilities *)> &earlierSets)
{
    // Calling an empty std::function would throw std::bad_function_call, so it is skipped.
    if (earlierSets) {
        earlierSets(this);
    }
    for (const BuiltIn &entry : k_BUILT_INS) {
        addCapability(entry.d_name,
                      k_BUILT_IN_OWNER,
                      kemt::Date(entry.d_year, entry.d_month, entry.d_day));
    }
}

bool Capabilities::hasCapability(std::string_view name) const
{
    return d_records.find(name) != d_records.end();
}

const CapabilityRecord *Capabilities::findCapability(
                                                 std::string_view name) const
{
    Records::const_iterator found = d_records.find(name);
    // The pointer leads into the map node. Adding further names does not move nodes, so it stays
    // valid as long as this object lives.
    return found == d_records.end() ? nullptr : &found->second;
}

}  // namespace gaxt
