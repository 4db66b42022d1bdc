#include <wingdi_object.h>

#include <wingdi_dc.h>

namespace {

// The stock objects: fixed addresses inside the layer, one per index.
struct StockObject {
    DWORD type;
};

StockObject s_whiteBrush{OBJ_BRUSH};
StockObject s_blackBrush{OBJ_BRUSH};
StockObject s_nullBrush{OBJ_BRUSH};
StockObject s_systemFont{OBJ_FONT};

StockObject *stock(HGDIOBJ h)
{
    for (StockObject *object : {&s_whiteBrush, &s_blackBrush, &s_nullBrush, &s_systemFont}) {
        if (h == object) {
            return object;
        }
    }
    return nullptr;
}

}  // close unnamed namespace

HGDIOBJ GetStockObject(int i)
{
    switch (i) {
      case WHITE_BRUSH: return &s_whiteBrush;
      case BLACK_BRUSH: return &s_blackBrush;
      case NULL_BRUSH: return &s_nullBrush;
      case SYSTEM_FONT: return &s_systemFont;
      default: return nullptr;
    }
}

DWORD GetObjectType(HGDIOBJ h)
{
    if (StockObject *object = stock(h)) {
        return object->type;
    }
    if (wingdi::isDc(static_cast<HDC>(h), wingdi::DcKind::e_PAINT)
        || wingdi::isDc(static_cast<HDC>(h), wingdi::DcKind::e_PRINTER)) {
        return OBJ_DC;
    }
    return 0;
}
