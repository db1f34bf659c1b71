#pragma once

#include "jobs/data_obj.h"

namespace telquist {

/// Base of the program's own jobs that work in the data folder.
class TCustomTAPIAPI : public TCustomDataObj
{
    TELQUIST_JOB_CLASS(TCustomTAPIAPI)
public:
    using TCustomDataObj::TCustomDataObj;

    /// The data folder, always kept with a trailing separator (empty stays empty).
    const QString &DataPath() const { return m_dataPath; }
    void setDataPath(const QString &path);

    void Assign(const TCustomDataObj &Source) override;
    /// Progress hook for long jobs; called on the worker thread. Does nothing here.
    virtual void ReportStatus(int Value, const QString &Text);

private:
    QString m_dataPath;
};

} // namespace telquist
