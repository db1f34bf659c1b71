// Compiles: the telephony folder uses the job runner and the tables below it.
#include "jobs/api_access.h"
#include "tables/virtual_data_set.h"
#include "telephony/fritzbox_device.h"

int layersLowerProbe()
{
    return telquist::TAPIAccess::kMaxWorkers;
}
