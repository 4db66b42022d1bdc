#include <wingdiplus_pixels.h>

namespace wingdiplus {

bool Pixels::fits(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 && width <= k_MAX_SIDE && height <= k_MAX_SIDE
           && width * height <= k_MAX_PIXELS;
}

void Pixels::reset(int newWidth, int newHeight)
{
    width  = newWidth;
    height = newHeight;
    argb.assign(std::size_t(newWidth) * std::size_t(newHeight), 0);
}

}  // namespace wingdiplus
