#ifndef INCLUDED_VUSA_GDI
#define INCLUDED_VUSA_GDI

// `vusa::Gdi`, the script adapter of the Windows GDI ("wingdi"), and the
// names of the types it hands to scripts and takes from them:
// - `Gdi::Object` and its derived classes `DC`, `Bitmap`, `Region`,
//   `Brush`, `Cursor`, `Metafile` and `Icon`: script objects of the class
//   "GdiObject" that own one handle each (vusa_gdiobject.h);
// - `Gdi::PaintStruct`: the "GdiPaintStruct" of a paint cycle
//   (vusa_gdipaintstruct.h);
// - `Gdi::BitmapInfo`: a BITMAPINFO in one buffer, with its script
//   conversions (vusa_gdibitmapinfo.h).
// This header only names the nested types, so that their components and
// the adapters that pass them on (printing, image utilities, the Win32
// adapter) build on one declaration; the adapter's members, constants and
// methods come with its call binding.
//
// Thread safety: declarations only.
//
//   #include <vusa_gdiobject.h>
//   zuku::ArgumentConverter<vusa::Gdi::Brush *>   // a "GdiObject" holding a brush

namespace vusa {

class Gdi {
  public:
    class Object;
    class DC;
    class Bitmap;
    class Region;
    class Brush;
    class Cursor;
    class Metafile;
    class Icon;
    class PaintStruct;
    class BitmapInfo;
};

}  // namespace vusa

#endif
