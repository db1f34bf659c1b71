/*
 * Creates the job's own empty table with the job, owned only by that job.
 */
#include "tables/db_tapi_api.h"

namespace telquist {

TCustomDBTAPIAPI::TCustomDBTAPIAPI(const QString &settingsFile)
    : TCustomTAPIAPI(settingsFile)
    , m_table(std::make_unique<TVirtualDataSet>())
{}

TCustomDBTAPIAPI::~TCustomDBTAPIAPI() = default;

} // namespace telquist
