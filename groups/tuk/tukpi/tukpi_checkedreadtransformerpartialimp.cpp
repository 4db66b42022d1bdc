#include <tukpi_checkedreadtransformerpartialimp.h>

// The template lives in the header.
