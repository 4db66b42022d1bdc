#include <moqip_publisherproperties.h>
