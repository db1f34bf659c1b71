/*
 * Keeps the data folder of these jobs with a trailing separator and carries it into clones; the
 * progress hook does nothing.
 */
#include "jobs/tapi_api.h"

#include "platform/paths.h"

namespace telquist {

void TCustomTAPIAPI::setDataPath(const QString &path)
{
    m_dataPath = platform::withTrailingSeparator(path);
}

void TCustomTAPIAPI::Assign(const TCustomDataObj &Source)
{
    TCustomDataObj::Assign(Source);
    // A source of another class leaves the folder unchanged.
    if (const auto *source = dynamic_cast<const TCustomTAPIAPI *>(&Source))
        m_dataPath = source->m_dataPath;
}

void TCustomTAPIAPI::ReportStatus(int /*Value*/, const QString & /*Text*/) {}

} // namespace telquist
