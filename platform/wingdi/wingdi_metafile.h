#ifndef INCLUDED_WINGDI_METAFILE
#define INCLUDED_WINGDI_METAFILE

// What a metafile recording keeps of the drawing done into it, and the
// playing of enhanced metafiles into a DC.
//
// A recording (`CreateEnhMetaFileW`, wingdi_dc.h) keeps its records in the
// enhanced-metafile record format: a `FillRect` becomes a brush made, put
// into use, a pattern copy of the rectangle, the stock brush put back and
// the brush deleted (EMR_CREATEBRUSHINDIRECT, EMR_SELECTOBJECT, EMR_BITBLT
// without a source, EMR_SELECTOBJECT, EMR_DELETEOBJECT); a `BitBlt` or
// `StretchBlt` from a DC that draws becomes an EMR_STRETCHBLT carrying the
// source pixels as a 32-bit top-down DIB.  `CloseEnhMetaFile` puts the
// header record (frame and bounds as given, in hundredths of a millimetre
// and in pixels at 96 dots per inch) before them and EMR_EOF after.
//
// `PlayEnhMetaFile` reads the records of any metafile (bytes from
// `SetEnhMetaFileBits` come from outside): each must be a whole number of
// 32-bit words that fits in what is left, the record types above must be
// at least their fixed size and a carried bitmap must lie inside its
// record; the first record that does not fails the play (what was drawn
// before stays).  Other record types are skipped; EMR_EOF ends the play.
// Coordinates map the metafile's frame onto the rectangle given (nearest
// pixel); a metafile without a frame is drawn at the rectangle's corner
// unscaled.
//
// Thread safety: any thread; one DC or metafile at a time.
//
//   HDC recording = CreateEnhMetaFileW(nullptr, nullptr, &frame, nullptr);
//   FillRect(recording, &rect, brush);
//   HENHMETAFILE metafile = CloseEnhMetaFile(recording);
//   PlayEnhMetaFile(memoryDc, metafile, &target);

#include <wingdi_dc.h>
#include <wingdi_emfheader.h>
#include <wingdi_object.h>

#include <winbase_types.h>

#include <vector>

// Draws `hmf` into `hdc`, its frame mapped onto `lprect`.  FALSE for a DC
// that is not live, a handle that is not a metafile, a null rectangle or a
// record that does not read (see above); TRUE without drawing into a DC
// that draws nowhere.
BOOL PlayEnhMetaFile(HDC hdc, HENHMETAFILE hmf, const RECT *lprect);

namespace wingdi {

class Surface;

// Records a fill of `rect` with `colour` into the recording `hdc`; false
// when `hdc` is not a live recording.
bool recordFill(HDC hdc, const RECT &rect, COLORREF colour);

// Records a copy of `source`'s `sourceWidth` x `sourceHeight` pixels at
// (`sourceX`, `sourceY`) (the part outside it black) to the `width` x
// `height` rectangle at (`x`, `y`) of the recording `hdc`; false when
// `hdc` is not a live recording, the sizes are not positive or the source
// part is larger than one surface may be.
bool recordStretch(HDC            hdc,
                   int            x,
                   int            y,
                   int            width,
                   int            height,
                   const Surface &source,
                   int            sourceX,
                   int            sourceY,
                   int            sourceWidth,
                   int            sourceHeight);

// The whole metafile of a recording: the header for `frame`, `records`,
// then EMR_EOF.
std::vector<BYTE> finishMetafile(const RECT &frame, const std::vector<BYTE> &records);

// Copies `source`'s `sourceWidth` x `sourceHeight` pixels at (`sourceX`,
// `sourceY`) onto `target`'s `width` x `height` rectangle at (`x`, `y`),
// each target pixel taking the nearest source pixel; pixels outside either
// surface are left out.  Reads everything before writing.
void stretchPixels(Surface       *target,
                   long           x,
                   long           y,
                   long           width,
                   long           height,
                   const Surface &source,
                   long           sourceX,
                   long           sourceY,
                   long           sourceWidth,
                   long           sourceHeight);

}  // namespace wingdi

#endif
