#ifndef INCLUDED_GAXT_CAPABILITIES
#define INCLUDED_GAXT_CAPABILITIES

// The table of capability names with which the native side tells scripts
// which features it offers.  Each name has one record: the name, the
// owner (whoever is responsible for the capability) and a deprecation date
// (0001-01-01 when none was given).  The first registration of a name wins;
// later ones change nothing and log nothing.
//
// Logs to the category "GAXT.CAPABILITIES".  Thread safety: the script
// thread only; no locks.
//
//   gaxt::Capabilities capabilities(allocator);
//   capabilities.addCapability("fileDialogs", "desktop-team");
//   if (capabilities.hasCapability("fileDialogs")) { ... }

#include <kemt_date.h>

#include <functional>
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace gaxt {

// One capability.
class CapabilityRecord {
  public:
    CapabilityRecord(std::string_view  name,
                     std::string_view  owner,
                     const kemt::Date &deprecationDate,
                     kyrma::Allocator *allocator = nullptr);

    std::string_view  name() const { return d_name; }
    std::string_view  owner() const { return d_owner; }
    const kemt::Date &deprecationDate() const { return d_deprecationDate; }

  private:
    std::pmr::string d_name;
    std::pmr::string d_owner;
    kemt::Date       d_deprecationDate;
};

class Capabilities {
  public:
    explicit Capabilities(kyrma::Allocator *allocator = nullptr);
    Capabilities(const Capabilities &)            = delete;
    Capabilities &operator=(const Capabilities &) = delete;

    // Adds {name, owner, deprecationDate} under `name` (logging "Adding
    // capability: <name>" at DEBUG) unless `name` is present already.
    void addCapability(std::string_view  name,
                       std::string_view  owner,
                       const kemt::Date &deprecationDate = kemt::Date());

    // Adds what the terminal environment offers, in this order: the sets
    // `earlierSets` adds (the script environment's own set, then the data
    // layer's list; empty: none), then the 22 built-in capabilities from
    // "RESOLVING_CAN_IGNORE_CACHE" to "KVOVYT2_OUT_OF_PROCESS_GPU" with
    // their deprecation dates.  A name already present keeps its record,
    // so a second call adds nothing.
    void addBuiltInCapabilities(
        const std::function<void(Capabilities *)> &earlierSets = {});

    bool hasCapability(std::string_view name) const;

    // The record of `name`, or null.
    const CapabilityRecord *findCapability(std::string_view name) const;

    // Every record, in name order.
    typedef std::pmr::map<std::pmr::string, CapabilityRecord, std::less<>>
        Records;
    const Records &records() const { return d_records; }

  private:
    kyrma::Allocator *d_allocator_p;
    Records           d_records;
};

}  // namespace gaxt

#endif
