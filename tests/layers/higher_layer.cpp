// Must not compile: the resolver lies above the telephony folder.
#include "identification/call_resolver.h"

int layersHigherProbe()
{
    return 0;
}
