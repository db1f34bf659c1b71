/*
 * Keeps job classes in one mutex-guarded list that is created on first use. A duplicate name is
 * appended, lookups return the earliest match, and unregistering removes only the first match.
 */
#include "jobs/job_registry.h"

#include <QList>

#include <mutex>

namespace telquist {

namespace {

struct Registry
{
    std::mutex lock;
    QList<TJobClass> classes;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void RegisterJobClass(const TJobClass &jobClass)
{
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    r.classes.append(jobClass);
}

void UnregisterJobClass(const QString &name)
{
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    for (qsizetype i = 0; i < r.classes.size(); ++i) {
        if (r.classes.at(i).name == name) {
            r.classes.removeAt(i);
            return;
        }
    }
}

std::optional<TJobClass> FindJobClass(const QString &name)
{
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    for (const TJobClass &c : r.classes) {
        if (c.name == name)
            return c;
    }
    return std::nullopt;
}

} // namespace telquist
