#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

namespace telquist::test {

/// One of the Python simulators of tools/ as a child process of the test.
///
/// A simulator prints exactly one line on standard output once all its ports listen:
/// "READY " and a JSON object that names them. start() runs the script with python3, waits a
/// bounded time for that line and keeps the object; stop() closes the simulator's standard input,
/// which ends it, and kills it when it has not ended within a grace period. The simulator's
/// diagnostics go to the test's own standard error. Main thread only.
class SimulatorProcess
{
public:
    struct Launch
    {
        /// The script, relative to the source folder (TELQUIST_SOURCE_DIR, which ctest sets), or
        /// an absolute path.
        QString script;
        QStringList arguments{};
        /// What the simulator sees; by default the test's own environment at the time of start().
        QProcessEnvironment environment{QProcessEnvironment::InheritFromParent};
        /// How long the READY line may take.
        std::chrono::milliseconds readyWithin{std::chrono::seconds(60)};
    };

    SimulatorProcess() = default;
    ~SimulatorProcess() { stop(); }
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    /// Starts the simulator and waits for its READY line; an empty text on success, else what went
    /// wrong (with the exit code when the simulator has ended). A simulator that failed is not
    /// left running.
    QString start(const Launch &launch)
    {
        m_ready = {};
        m_killed = false;
        QString script = launch.script;
        if (QDir::isRelativePath(script)) {
            const QString sourceDir = qEnvironmentVariable("TELQUIST_SOURCE_DIR");
            if (sourceDir.isEmpty())
                return QStringLiteral(
                    "TELQUIST_SOURCE_DIR is not set (run the test through ctest)");
            script = QDir(sourceDir).filePath(script);
        }
        m_name = QFileInfo(script).completeBaseName();
        if (m_process.state() != QProcess::NotRunning)
            return m_name + QStringLiteral(" is already running");

        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setProcessEnvironment(launch.environment);
        m_process.start(QStringLiteral("python3"), QStringList{script} + launch.arguments);
        if (!m_process.waitForStarted(kStartTimeoutMs))
            return QStringLiteral("python3 did not start %1: %2")
                .arg(script, m_process.errorString());

        QElapsedTimer clock;
        clock.start();
        const qint64 within = launch.readyWithin.count();
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning) {
                QString message = QStringLiteral("%1 ended without a READY line (%2)")
                                      .arg(m_name, endDescription());
                const QByteArray partial = m_process.readAll().trimmed();
                if (!partial.isEmpty())
                    message += QStringLiteral(", it printed: ") + QString::fromUtf8(partial);
                return message;
            }
            const qint64 left = within - clock.elapsed();
            if (left <= 0) {
                kill();
                return QStringLiteral("%1 printed no READY line within %2 ms")
                    .arg(m_name)
                    .arg(within);
            }
            m_process.waitForReadyRead(int(left));
        }

        const QByteArray line = m_process.readLine().trimmed();
        const QByteArray prefix = QByteArrayLiteral("READY ");
        const QJsonDocument document = line.startsWith(prefix)
                                           ? QJsonDocument::fromJson(line.mid(prefix.size()))
                                           : QJsonDocument();
        if (!document.isObject()) {
            stop();
            return QStringLiteral(
                       "%1 printed \"%2\" instead of a READY line with a JSON object (%3)")
                .arg(m_name, QString::fromUtf8(line), endDescription());
        }
        m_ready = document.object();
        return {};
    }

    /// Ends the simulator by closing its standard input; kills it when it has not ended within
    /// `grace`.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(15))
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(int(grace.count())))
            kill();
    }

    /// The object of the READY line (empty until start() succeeded).
    const QJsonObject &ready() const { return m_ready; }

    /// The whole lines the simulator printed after its READY line and that were not taken yet,
    /// once it has printed nothing more for `settle` (a simulator may report what it saw).
    QList<QByteArray> takeLines(std::chrono::milliseconds settle)
    {
        while (m_process.state() != QProcess::NotRunning &&
               m_process.waitForReadyRead(int(settle.count()))) {
        }
        QList<QByteArray> lines;
        while (m_process.canReadLine())
            lines.append(m_process.readLine());
        return lines;
    }

    /// Writes `content` as JSON to `fileName` in a folder of this object's own, for the
    /// simulator's input (it is removed with this object); the file's path, or an empty text when
    /// it cannot be written.
    QString writeJsonFile(const QString &fileName, const QJsonObject &content)
    {
        if (!m_dir.isValid())
            return {};
        const QString path = m_dir.filePath(fileName);
        const QByteArray json = QJsonDocument(content).toJson();
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.flush())
            return {};
        return path;
    }

private:
    static constexpr int kStartTimeoutMs = 30000;
    static constexpr int kKillTimeoutMs = 5000;

    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(kKillTimeoutMs);
        m_killed = true;
    }

    QString endDescription() const
    {
        if (m_process.state() != QProcess::NotRunning)
            return QStringLiteral("still running");
        if (m_killed)
            return QStringLiteral("killed after the grace period");
        if (m_process.exitStatus() == QProcess::CrashExit)
            return QStringLiteral("ended by a signal");
        return QStringLiteral("exit code %1").arg(m_process.exitCode());
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_name;
    QJsonObject m_ready;
    bool m_killed = false;
};

} // namespace telquist::test
