/*
 * A telephony service scripted by a text file: "line NAME" declares a line, and "ring CALLER
 * CALLED LINE" offers a call, with "-" for an empty number. The file is read once at creation and
 * again on each change the file watcher reports. Each reading replaces the line list and rings
 * only the ring entries beyond those already seen. Lines register in m_open and are reached
 * through it, while calls they place or drop are recorded in m_placed and announced by callPlaced
 * and callDropped.
 */
#include "platform/scripted_telephony.h"

#include <QFile>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace telquist::platform {

namespace {

constexpr qint64 kMaxControlFile = 1024 * 1024;

QString numberOrEmpty(const QString &word)
{
    return word == u"-" ? QString() : word;
}

} // namespace

class ScriptedTelephony::ScriptedLine final : public ILine
{
public:
    ScriptedLine(ScriptedTelephony &service, const QString &name)
        : m_service(&service)
        , m_name(name)
    {
        // Registered here and removed in the destructor, as long as the service still exists.
        service.m_open.append(this);
    }
    ~ScriptedLine() override
    {
        if (m_service)
            m_service->m_open.removeOne(this);
    }

    QString name() const override { return m_name; }
    // Present only while the last reading of the file declares this name.
    bool isPresent() const override { return m_service && m_service->m_lines.contains(m_name); }
    void placeCall(const QString &number) override
    {
        if (isPresent())
            m_current = m_service->place(m_name, number);
    }
    void dropCall() override
    {
        if (m_service && m_current >= 0)
            m_service->drop(m_current);
        m_current = -1;
    }
    void ring(const OfferedCall &call) { Q_EMIT callOffered(call); }

private:
    QPointer<ScriptedTelephony> m_service;
    QString m_name;
    int m_current = -1;
};

ScriptedTelephony::ScriptedTelephony(QObject *parent)
    : ITelephonyApi(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
        readControlFile();
        // An editor that replaces the file ends the watch on the old one.
        if (!m_watcher.files().contains(m_controlPath) && QFile::exists(m_controlPath))
            m_watcher.addPath(m_controlPath);
    });
}

ScriptedTelephony::~ScriptedTelephony() = default;

std::unique_ptr<ScriptedTelephony> ScriptedTelephony::fromControlFile(const QString &path,
                                                                      QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = u"Die Steuerdatei %1 kann nicht gelesen werden: %2"_s.arg(path, file.errorString());
        return nullptr;
    }
    auto service = std::make_unique<ScriptedTelephony>();
    service->m_controlPath = path;
    service->m_watcher.addPath(path);
    service->readControlFile();
    return service;
}

void ScriptedTelephony::readControlFile()
{
    QFile file(m_controlPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // At most 1 MiB is read; anything beyond is ignored.
    const QString text = QString::fromUtf8(file.read(kMaxControlFile));
    QStringList lines;
    QList<OfferedCall> rings;
    for (const QString &raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QString word = line.section(u' ', 0, 0, QString::SectionSkipEmpty);
        const QString rest = line.section(u' ', 1, -1, QString::SectionSkipEmpty);
        if (word == u"line" && !rest.isEmpty()) {
            lines.append(rest);
        } else if (word == u"ring") {
            // Example: "ring 0301234 - Home Line" gives caller 0301234, an empty called number and
            // the line "Home Line"; the name runs from the third word on, so it may contain
            // spaces.
            const QString name = rest.section(u' ', 2, -1, QString::SectionSkipEmpty);
            if (name.isEmpty())
                continue;
            OfferedCall call;
            call.line = name;
            call.callerNumber = numberOrEmpty(rest.section(u' ', 0, 0, QString::SectionSkipEmpty));
            call.calledNumber = numberOrEmpty(rest.section(u' ', 1, 1, QString::SectionSkipEmpty));
            rings.append(call);
        }
    }
    if (lines != m_lines)
        setLines(lines);
    // Only the calls appended since the last reading ring.
    for (qsizetype n = m_ringsDone; n < rings.size(); ++n)
        offerCall(rings.at(n));
    // With 2 rings done and 3 now in the file, only the third rings. The count keeps its maximum
    // even if entries are removed, so new rings must be appended.
    m_ringsDone = std::max(m_ringsDone, rings.size());
}

void ScriptedTelephony::setLines(const QStringList &names)
{
    m_lines = names;
    Q_EMIT linesChanged();
}

void ScriptedTelephony::offerCall(const OfferedCall &call)
{
    // A ring for an undeclared line is dropped.
    if (!m_lines.contains(call.line))
        return;
    // A line may be closed by a receiver of the signal.
    const QList<ScriptedLine *> open = m_open;
    for (ScriptedLine *line : open) {
        if (m_open.contains(line) && line->name() == call.line)
            line->ring(call);
    }
}

std::unique_ptr<ILine> ScriptedTelephony::openLine(const QString &name)
{
    return std::make_unique<ScriptedLine>(*this, name);
}

int ScriptedTelephony::place(const QString &line, const QString &number)
{
    m_placed.append({line, number, false});
    Q_EMIT callPlaced(line, number);
    // The result is the index of the new entry, kept by the line for dropCall.
    return int(m_placed.size() - 1);
}

void ScriptedTelephony::drop(int call)
{
    PlacedCall &placed = m_placed[call];
    // A second drop of the same call is ignored, so callDropped fires once per call.
    if (placed.dropped)
        return;
    placed.dropped = true;
    Q_EMIT callDropped(placed.line, placed.number);
}

} // namespace telquist::platform
