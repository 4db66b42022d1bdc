#ifndef INCLUDED_VUSA_GDIDEVMODEUTIL
#define INCLUDED_VUSA_GDIDEVMODEUTIL

// Device modes as script values: a script describes a printer's or a
// display's mode as an object whose keys map one to one onto DEVMODEW
// fields, and a key that sets a field also sets the field's `DM_` bit in
// `dmFields`.  The keys, in the order both directions handle them (range
// when read; bit):
//
//   "deviceName"  string of at most 31 UTF-16 units   (none)
//   "formName"    string of at most 31 UTF-16 units   DM_FORMNAME
//   "driverVersion", "driverExtra"  unsigned 16-bit   (none; required)
//   "orientation", "paperSize", "paperLength", "paperWidth", "scale",
//   "copies", "defaultSource", "printQuality"  signed 16-bit
//   "position"    {"x", "y"}, 64-bit integers kept as 32 bits
//   "displayOrientation", "displayFixedOutput"  unsigned 32-bit
//   "color", "duplex", "yResolution", "trueTypeOption", "collate"
//                 signed 16-bit
//   "logicalPixelsPerInch"  unsigned 16-bit
//   "bitsPerPixel", "surfacePixelWidth", "surfacePixelHeight",
//   "displayFlags", "nup", "displayFrequency", "ICMMethod", "ICMIntent",
//   "mediaType", "ditherType"  unsigned 32-bit
//
// Reading (script to DEVMODEW):
// - union checks first, by presence (a key counts even when its value is
//   undefined, null or 0): a printer key ("orientation" to "printQuality")
//   beside a display key ("position", "displayOrientation",
//   "displayFixedOutput") fails with "Conflicting union member: <first
//   present display key> in <path>", and "displayFlags" beside "nup" with
//   "Conflicting union member: nup in <path>" (code 1); the structure is
//   not touched;
// - then the structure is zeroed, `dmSize` is 220 and `dmSpecVersion`
//   0x401; "driverVersion" and "driverExtra" are always converted (so
//   required); every other key only when its value is truthy, a falsy one
//   leaving its field 0 and its bit clear;
// - numbers are INTEGER or INTEGER64 in range, never doubles; a failure is
//   "Type Error: expected '<short|unsigned short|unsigned long>', but
//   received '<kind>' from <path>.<key>" and ends the read; strings must
//   be valid UTF-8, and 32 units or more fail as 'shorter string';
// - the structure carries no driver-private bytes, so `dmDriverExtra` is
//   always handed on as 0 whatever the script said (a value the system
//   reported, echoed back, would otherwise make drivers read past the
//   structure); the range of "driverExtra" is still checked.
// A failure leaves an ERROR datum in `*result` (untouched on success); a
// value that is neither a map nor a script object fails with "Expected:
// object but received: <type name>".
//
// Writing (DEVMODEW to script): "deviceName" always, "formName" when
// DM_FORMNAME is set, "driverVersion" and "driverExtra" always, then each
// other key whose bit is set: signed fields as integers, unsigned 32-bit
// ones as INTEGER below 2^31 and INTEGER64 above, "position" as {x, y}.
// The names are read up to their terminating zero (at most 32 units); one
// that is not valid UTF-16 fails the write.
//
// Thread safety: the script thread (script objects are read); stateless.
//
//   kemd::ManagedDatum result(allocator);
//   DEVMODEW           mode;
//   vusa::GdiDevModeUtil::read(&result, &mode, args[2], &path);

#include <wingdi_dc.h>

namespace kemd {
class Datum;
class ManagedDatum;
}  // namespace kemd
namespace meft {
class ObjectPath;
}

namespace vusa {

struct GdiDevModeUtil {
    // Fills `*out` from `value`, reached by `path` (null: "<root>").
    static void read(kemd::ManagedDatum     *result,
                     DEVMODEW               *out,
                     const kemd::Datum      &value,
                     const meft::ObjectPath *path);

    // Replaces `*result`'s value with the map of `mode` (made in its
    // allocator), or with the error of a name that does not convert;
    // returns `result`.
    static kemd::ManagedDatum *write(kemd::ManagedDatum *result, const DEVMODEW &mode);
};

}  // namespace vusa

#endif
