#pragma once

#include "jobs/data_obj.h"

#include <QString>

#include <memory>
#include <optional>

namespace telquist {

/// A job class as the runner knows it: its name and its constructor.
struct TJobClass
{
    using Factory = std::unique_ptr<TCustomDataObj> (*)(const QString &settingsFile);
    QString name;
    Factory create = nullptr;
};

template <class T>
TJobClass jobClassOf()
{
    return {T::staticClassName(),
            [](const QString &settingsFile) -> std::unique_ptr<TCustomDataObj> {
                return std::make_unique<T>(settingsFile);
            }};
}

/// The process-wide job class registry; every function may be called from any thread.
/// Classes are found by exact (case-sensitive) name, the first registered one winning.
void RegisterJobClass(const TJobClass &jobClass);
void UnregisterJobClass(const QString &name);
std::optional<TJobClass> FindJobClass(const QString &name);

template <class T>
void RegisterJobClass()
{
    RegisterJobClass(jobClassOf<T>());
}

template <class T>
void UnregisterJobClass()
{
    UnregisterJobClass(T::staticClassName());
}

} // namespace telquist
