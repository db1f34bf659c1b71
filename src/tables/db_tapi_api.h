#pragma once

#include "jobs/tapi_api.h"
#include "tables/virtual_data_set.h"

#include <memory>

namespace telquist {

/// Base of the jobs that work on a table of their own. The table is created with the job, used
/// only by the thread that runs the job, and never copied by Assign.
class TCustomDBTAPIAPI : public TCustomTAPIAPI
{
    TELQUIST_JOB_CLASS(TCustomDBTAPIAPI)
public:
    explicit TCustomDBTAPIAPI(const QString &settingsFile = {});
    ~TCustomDBTAPIAPI() override;

    TVirtualDataSet &Table() { return *m_table; }
    const TVirtualDataSet &Table() const { return *m_table; }

private:
    std::unique_ptr<TVirtualDataSet> m_table;
};

} // namespace telquist
