/*
 * Tests the list of recently dialed numbers: its order, its size limit, the dialable form it
 * stores and the file it saves. Each test starts without the list file (init) and clears that path
 * afterwards (cleanup), inside a settings sandbox whose local country code is 49. addNumber checks
 * both Entries in memory and the file read back, because each AddNumber call saves at once. The
 * remaining tests cover the CRLF file format, reading into a second instance, cleaning of
 * hand-edited entries, and a list file that cannot be written.
 */
#include "settings/settings_fixture.h"

#include "calllog/recall_list.h"
#include "identification/number_rules.h"
#include "settings/data_folder.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace telquist;
using test::errorOf;
using test::kFastRetry;
using test::readBytes;
using test::writeBytes;

namespace {

/// Twenty distinct national numbers, 0301000001 … 0301000020 in dialing order.
QStringList twentyNumbers()
{
    QStringList numbers;
    for (int i = 1; i <= 20; ++i)
        numbers.append(u"030100%1"_s.arg(i, 4, 10, QLatin1Char('0')));
    return numbers;
}

// The list is taken by value, so the caller's copy keeps its order.
QStringList reversed(QStringList list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

} // namespace

class tst_RecallList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.isValid());
        SetLocalCountryCode(49);
    }
    void init() { QFile::remove(TReCallList::FilePath()); }
    // removeRecursively also clears the folder that unwritableFileRaisesAndKeepsTheNumber puts at
    // the file's path, even when that test stops before removing it.
    void cleanup() { QDir(TReCallList::FilePath()).removeRecursively(); }

    void addNumber_data()
    {
        QTest::addColumn<QStringList>("dials");
        QTest::addColumn<QStringList>("expected");
        // New numbers go on top, but a number already in the list trades places with the top entry
        // instead of moving up. Dialing P after P Q R (list R Q P) swaps P and R, giving P Q R.
        const QString p = u"0301111"_s, q = u"0892222"_s, r = u"02213333"_s;
        QTest::newRow("P Q R gives R Q P") << QStringList{p, q, r} << QStringList{r, q, p};
        QTest::newRow("P again swaps with the top")
            << QStringList{p, q, r, p} << QStringList{p, q, r};
        QTest::newRow("then Q swaps with the top")
            << QStringList{p, q, r, p, q} << QStringList{q, p, r};
        QTest::newRow("the top again changes nothing")
            << QStringList{p, q, r, r} << QStringList{r, q, p};
        QTest::newRow("plus form and national form are one entry")
            << QStringList{u"030 1111"_s, u"089 2222"_s, u"+49 30 1111"_s} << QStringList{p, q};
        QTest::newRow("stored in dialable form")
            << QStringList{u"+43 1 5331234"_s, u" (089) 22-22 "_s}
            << QStringList{q, u"004315331234"_s};
        QTest::newRow("text without digits is not kept")
            << QStringList{p, u"Zentrale"_s, q} << QStringList{q, p};

        const QStringList twenty = twentyNumbers();
        // The list holds twenty entries: dialing p onto a full list puts p on top, keeps the first
        // 19 of the reversed list and drops 0301000001, the oldest.
        QTest::newRow("21st number pushes the oldest out")
            << twenty + QStringList{p} << QStringList{p} + reversed(twenty).mid(0, 19);
        QTest::newRow("text without digits on a full list loses nothing")
            << twenty + QStringList{u"Zentrale"_s} << reversed(twenty);
        // twenty.first() sits at the bottom of the full list, so it swaps with the top entry
        // 0301000020. Entries 19 down to 2 stay where they were.
        QTest::newRow("known number on a full list swaps, nothing lost")
            << twenty + QStringList{twenty.first()}
            << QStringList{twenty.first()} + reversed(twenty).mid(1, 18) +
                   QStringList{twenty.last()};
    }

    void addNumber()
    {
        QFETCH(QStringList, dials);
        QFETCH(QStringList, expected);
        // DialableNumber is the function that turns each dialed text into the form that is stored
        // and compared.
        TReCallList list(&DialableNumber);
        for (const QString &dial : std::as_const(dials))
            list.AddNumber(dial);
        QCOMPARE(list.Entries, expected);

        QStringList saved;
        ReadSettingsFile(TReCallList::FilePath(), saved);
        QCOMPARE(saved, expected);
    }

    void fileRoundTrip()
    {
        TReCallList first(&DialableNumber);
        first.AddNumber(u"089 2222"_s);
        first.AddNumber(u"+49 30 1111"_s);
        QCOMPARE(readBytes(TReCallList::FilePath()), QByteArray("0301111\r\n0892222\r\n"));

        TReCallList second(&DialableNumber);
        second.LoadList();
        QCOMPARE(second.Entries, (QStringList{u"0301111"_s, u"0892222"_s}));
        // 0892222 is second after loading, so it swaps with the top rather than adding an entry.
        second.AddNumber(u"0892222"_s);
        QCOMPARE(second.Entries, (QStringList{u"0892222"_s, u"0301111"_s}));
    }

    void saveListCleansEditedEntries()
    {
        TReCallList list(&DialableNumber);
        // SaveList writes Entries and also cleans them: empty text and text without digits are
        // dropped, and the rest is turned into dialable form.
        list.Entries = {u"+49 89 2222"_s, QString(), u"Zentrale"_s, u"030-1111"_s};
        list.SaveList();
        const QStringList cleaned{u"0892222"_s, u"0301111"_s};
        QCOMPARE(list.Entries, cleaned);
        QCOMPARE(readBytes(TReCallList::FilePath()), QByteArray("0892222\r\n0301111\r\n"));
    }

    void loadList_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        const QStringList before{u"0401"_s};
        QTest::newRow("missing file keeps the entries") << false << QByteArray() << before;
        QTest::newRow("empty file empties the list") << true << QByteArray() << QStringList();
        QTest::newRow("blank lines are passed over")
            << true << QByteArray("0301111\r\n\r\n  \r\n0892222")
            << QStringList{u"0301111"_s, u"0892222"_s};
    }

    void loadList()
    {
        QFETCH(bool, fileExists);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        if (fileExists)
            QVERIFY(writeBytes(TReCallList::FilePath(), content));
        TReCallList list(&DialableNumber);
        // A non-empty start shows whether LoadList replaced the entries: a missing file leaves
        // them, an empty file clears them.
        list.Entries = {u"0401"_s};
        list.LoadList();
        QCOMPARE(list.Entries, expected);
    }

    void unwritableFileRaisesAndKeepsTheNumber()
    {
        // A folder in the place of the file can never be written, whatever the user's rights.
        QVERIFY(QDir().mkpath(TReCallList::FilePath()));
        TReCallList list(&DialableNumber);
        // kFastRetry keeps the test from waiting through the normal retries before the error is
        // raised.
        list.FileRetry = kFastRetry;
        list.Entries = {u"0301111"_s};
        const QString message = errorOf([&] { list.AddNumber(u"089 2222"_s); });
        QVERIFY2(message.startsWith(u"Die Datei"_s) && message.contains(u"lastcalled.txt"_s),
                 qPrintable(message));
        // The new number is already in Entries when saving fails, so a later SaveList can still
        // write it, as the lines below check.
        QCOMPARE(list.Entries, (QStringList{u"0892222"_s, u"0301111"_s}));

        QVERIFY(QDir(TReCallList::FilePath()).removeRecursively());
        list.SaveList();
        QCOMPARE(readBytes(TReCallList::FilePath()), QByteArray("0892222\r\n0301111\r\n"));
    }

private:
    test::SettingsSandbox m_sandbox;
};

QTEST_GUILESS_MAIN(tst_RecallList)
#include "tst_recall_list.moc"
