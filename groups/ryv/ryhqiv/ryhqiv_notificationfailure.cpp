#include <ryhqiv_notificationfailure.h>
