#include "support/hostile_server.h"
#include "support/job_run.h"
#include "telephony/fritzbox_data_obj.h"

#include <QTest>

#include <sys/resource.h>

using namespace telquist;
using namespace telquist::test;
using namespace Qt::Literals::StringLiterals;

namespace {

/// The peak resident memory of this process so far, in KiB.
long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

/// A router that answers with 200 000 sibling elements: a large answer within the limits. The
/// request ends and what is kept stays bounded; how long the conversion of the answer takes is
/// not measured here.
class TestHostileSiblings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void manySiblingsEnd();

private:
    HostileServer m_server;
};

void TestHostileSiblings::initTestCase()
{
    RegisterFritzBoxJobClasses();
    const QString error =
        m_server.start({QJsonObject{{u"name"_s, u"siblings"_s}, {u"behaviour"_s, u"siblings"_s}}});
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestHostileSiblings::manySiblingsEnd()
{
    TDialNumberFritzBoxDataObj job;
    aimAtListener(job, m_server.port(u"siblings"_s));
    const long before = peakResidentKiB();
    const FinishedJob finished = runOnRunner(job);
    const long grown = peakResidentKiB() - before;
    qInfo("ended after %lld ms, body %lld bytes, peak memory grew by %ld KiB",
          qlonglong(finished.took.count()), qlonglong(finished.bodySize), grown);
    QVERIFY(finished.delivered);
    QVERIFY2(finished.outcome.OK, qPrintable(finished.outcome.ResultText.left(200)));
    // Every sibling survives the conversion, and nothing beyond the answer's size is kept.
    QVERIFY(finished.bodySize > 200000 * 4);
    QVERIFY(finished.bodySize <= job.Limits.maxBodyBytes);
    QVERIFY(m_server.heads(u"siblings"_s).size() == 1);
    // Some 40 MiB are needed for the 1.6 MB answer and its conversion; far more would mean the
    // answer was kept several times over.
    QVERIFY2(grown < 256 * 1024, qPrintable(u"%1 KiB"_s.arg(grown)));
}

QTEST_GUILESS_MAIN(TestHostileSiblings)
#include "tst_hostile_siblings.moc"
