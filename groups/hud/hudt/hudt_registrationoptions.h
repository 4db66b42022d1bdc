#ifndef INCLUDED_HUDT_REGISTRATIONOPTIONS
#define INCLUDED_HUDT_REGISTRATIONOPTIONS

// Options of a service registration on a network interface: the priority
// handed to the router when the service's domain is announced.
//
//   hudt::RegistrationOptions options;
//   options.priority = 2;

namespace hudt {

struct RegistrationOptions {
    int priority = 0;
};

}  // namespace hudt

#endif
