/*
 * Each call allocates a new PK36 and returns a raw pointer.
 */
#include "plugin/pk36_provider.h"

#include "pk36/pk36.h"

KVXSPDevice* PK36Provider::create() const { return new PK36(); }
