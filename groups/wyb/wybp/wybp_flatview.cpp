/*
 * Forwards four blob steps to `moxu::BlobPositionUtil`; the view's inline methods come here when
 * `covers` rejects a position and count. Codes and results pass through unchanged, so a reader
 * sees the same outcome whichever way its step went. The functions use no state of a view, only
 * the blob and position handed to them.
 */
#include <wybp_flatview.h>

#include <kuwb_blob.h>

namespace wybp {

int FlatView::blobCheckedAdvance(moxu::BlobPosition *result,
                                 const kuwb::Blob   &blob,
                                 moxu::BlobPosition  position,
                                 int                 n)
{
    return moxu::BlobPositionUtil::checkedAdvance(result, blob, position, n);
}

int FlatView::blobAdvance(moxu::BlobPosition *result,
                          const kuwb::Blob   &blob,
                          moxu::BlobPosition  position,
                          int                 n)
{
    return moxu::BlobPositionUtil::advance(result, blob, position, n);
}

const unsigned char *FlatView::blobReadAligned(char              *scratch,
                                               const kuwb::Blob  &blob,
                                               moxu::BlobPosition position,
                                               int                n,
                                               int                alignment)
{
    // `true` is the `copy` argument, matching the view's own readAligned: bytes that cannot be
    // used in place go to `scratch`, which needs room for `n`.
    return reinterpret_cast<const unsigned char *>(
        moxu::BlobPositionUtil::readAligned(scratch, blob, position, n,
                                            alignment, true));
}

void FlatView::blobCopyOutUnchecked(char              *destination,
                                    const kuwb::Blob  &blob,
                                    moxu::BlobPosition position,
                                    int                n)
{
    moxu::BlobPositionUtil::copyOutUnchecked(destination, blob, position, n);
}

}  // namespace wybp
