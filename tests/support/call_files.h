#pragma once

#include "calllog/call_log.h"

#include <QDir>
#include <QDirIterator>
#include <QStringList>

/// The call files waiting in the call log of a data folder, in no particular order.
inline QStringList pendingCallFiles(const QString &dataPath)
{
    QStringList files;
    QDirIterator it(telquist::CallLogFolder(dataPath), {QStringLiteral("*.json")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}
