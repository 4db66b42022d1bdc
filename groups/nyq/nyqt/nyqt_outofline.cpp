#include <nyqt_outofline.h>
