#ifndef INCLUDED_MOXU_DATACENTER
#define INCLUDED_MOXU_DATACENTER

// The data-centre value shared by the resource selector and the data-model
// transport and router: 0 unspecified, 1 to 3 the three sites whose names
// are a process-wide setting (lower case, empty by default).  Printing
// writes "UNSPECIFIED", a site's name in upper case, or "(* UNKNOWN *)".
//
// Thread safety: set the site names once, before selectors are made;
// reading and printing may then happen on any thread.
//
//   moxu::DataCenter::setSiteNames("ny", "ln", "tk");
//   moxu::DataCenter::print(stream, moxu::DataCenter::e_SITE_2);   // "LN"

#include <iosfwd>
#include <string>
#include <string_view>

namespace moxu {

struct DataCenter {
    enum Value { e_UNSPECIFIED = 0, e_SITE_1 = 1, e_SITE_2 = 2, e_SITE_3 = 3 };

    // Sets the names of sites 1, 2 and 3 (kept in lower case).
    static void setSiteNames(std::string_view site1,
                             std::string_view site2,
                             std::string_view site3);

    // The configured name of site `value` (1 to 3), else empty.
    static std::string siteName(int value);

    // Writes the printed name of `value` (see above).
    static std::ostream &print(std::ostream &stream, int value);
};

}  // namespace moxu

#endif
