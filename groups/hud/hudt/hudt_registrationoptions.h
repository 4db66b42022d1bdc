#ifndef INCLUDED_HUDT_REGISTRATIONOPTIONS
#define INCLUDED_HUDT_REGISTRATIONOPTIONS

// Options of a service registration on a network interface: the priority
// handed to the router when the service's domain is announced.
//
//   hudt::RegistrationOptions options;
//   options.priority = 2;

#include <iosfwd>

namespace hudt {

struct RegistrationOptions {
    int priority = 0;

    // Bracketed: "priority = n".
    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;
};

std::ostream &operator<<(std::ostream &stream, const RegistrationOptions &options);

}  // namespace hudt

#endif
