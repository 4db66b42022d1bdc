/*
 * Chooses between the declared and the requested version, or explains why neither can be
 * delivered. Both failure branches write the start of the message and share its ending.
 */
#include <hlzi_versioncheck.h>

#include <hlzt_versionutil.h>

namespace hlzi {

int VersionCheck::check(std::string_view *delivered,
                        std::pmr::string *message,
                        std::string_view  requested,
                        std::string_view  declared)
{
    // Tested before any parsing, so a requested version of any form is accepted here.
    if (declared.empty()) {
        *delivered = requested;
        return 0;
    }
    bool compatible = false;
    if (hlzt::VersionUtil::checkCompatible(&compatible, requested, declared)
        != 0) {
        message->assign("Failed to parse either requested '");
        message->append(requested);
        message->append("' or loaded '");
    }
    else if (!compatible) {
        message->assign("Requested '");
        message->append(requested);
        message->append("' is not compatible with loaded '");
    }
    else {
        *delivered = declared;
        return 0;
    }
    message->append(declared);
    message->append("'");
    return -2;
}

}  // namespace hlzi
