#pragma once

#include "platform/telephony_api.h"

#include <QFileSystemWatcher>
#include <QList>

#include <memory>

namespace telquist::platform {

/// A telephony service whose lines and calls are made up: by a test through setLines and
/// offerCall, or by a small control file that the demo appends to. It is chosen explicitly
/// (an option of the program core, "--lines-script" of the command line) and never stands in
/// for the real service by itself.
///
/// Control file, UTF-8, one instruction per line, read at most 1 MiB; empty lines and lines
/// starting with "#" are skipped:
///   line NAME                     the service offers the line NAME (the rest of the line)
///   ring CALLER CALLED NAME       a call from CALLER to CALLED rings on the line NAME;
///                                 "-" stands for a number the network does not send
/// The file is followed as it grows: every "ring" is offered once, in the order of the file,
/// and the lines are always those the file names now. User-interface thread.
class ScriptedTelephony final : public ITelephonyApi
{
    Q_OBJECT
public:
    /// A call placed through one of the lines.
    struct PlacedCall
    {
        QString line;
        QString number;
        bool dropped = false;
    };

    explicit ScriptedTelephony(QObject *parent = nullptr);
    ~ScriptedTelephony() override;

    /// A service driven by the control file at `path`; nullptr and a German `error` when the
    /// file cannot be read.
    static std::unique_ptr<ScriptedTelephony> fromControlFile(const QString &path, QString &error);

    /// The lines the service offers from now on.
    void setLines(const QStringList &names);
    /// Rings on every opened line named `call.line` that the service offers.
    void offerCall(const OfferedCall &call);
    /// Every call placed so far, oldest first.
    const QList<PlacedCall> &placedCalls() const { return m_placed; }

    QStringList lineNames() const override { return m_lines; }
    bool isReady() const override { return true; }
    std::unique_ptr<ILine> openLine(const QString &name) override;

Q_SIGNALS:
    void callPlaced(const QString &line, const QString &number);
    void callDropped(const QString &line, const QString &number);

private:
    class ScriptedLine;

    void readControlFile();
    int place(const QString &line, const QString &number);
    void drop(int call);

    QStringList m_lines;
    QList<ScriptedLine *> m_open;
    QList<PlacedCall> m_placed;
    QString m_controlPath;
    QFileSystemWatcher m_watcher;
    qsizetype m_ringsDone = 0;
};

} // namespace telquist::platform
