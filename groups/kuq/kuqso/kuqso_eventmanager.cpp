/*
 * Defines the virtual destructor that lets implementations be destroyed through the protocol.
 */
#include <kuqso_eventmanager.h>

kuqso_EventManager::~kuqso_EventManager()
{
}
