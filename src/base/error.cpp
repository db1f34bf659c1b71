/*
 * Keeps each Error's message with a UTF-8 copy for what(), and sends reported errors to one
 * process-wide reporter that setErrorReporter replaces.
 */
#include "base/error.h"

#include <QtDebug>

#include <utility>

namespace telquist {

namespace {
ErrorReporter &reporterSlot()
{
    // Function-local static, made on first use; while it is empty, reportError falls back to
    // qWarning.
    static ErrorReporter reporter;
    return reporter;
}
} // namespace

Error::Error(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{}

QString errorMessage(const std::exception &error)
{
    // An Error gives back its QString message directly instead of going through the UTF-8 what()
    // text.
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

void setErrorReporter(ErrorReporter reporter)
{
    reporterSlot() = std::move(reporter);
}

void reportError(const QString &message)
{
    if (reporterSlot())
        reporterSlot()(message);
    else
        qWarning().noquote() << message;
}

} // namespace telquist
