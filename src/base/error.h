#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>

namespace telquist {

/// The program's general error: a German message for the user. Everything the program raises
/// on purpose is an Error; jobs turn an escaping Error (or any std::exception) into their outcome.
class Error : public std::exception
{
public:
    explicit Error(QString message);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

/// The text of any caught exception: the message of an Error, what() (UTF-8) of others.
QString errorMessage(const std::exception &error);

/// The application's general error report: where errors raised by event handlers on the
/// user-interface thread end up. The window installs a message box; the default writes a warning.
/// Both functions are meant for the user-interface thread.
using ErrorReporter = std::function<void(const QString &message)>;
void setErrorReporter(ErrorReporter reporter);
void reportError(const QString &message);

} // namespace telquist
