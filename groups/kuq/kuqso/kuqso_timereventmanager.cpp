/*
 * Gives the timer event manager protocol its out-of-line, empty virtual destructor.
 */
#include <kuqso_timereventmanager.h>

kuqso_TimerEventManager::~kuqso_TimerEventManager()
{
}
