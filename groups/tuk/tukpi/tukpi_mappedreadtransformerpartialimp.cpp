#include <tukpi_mappedreadtransformerpartialimp.h>

// The template lives in the header.
