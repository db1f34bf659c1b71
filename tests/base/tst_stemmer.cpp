/*
 * Tests the German stemmer. Stem is checked against fixed german2 stems, StemContains against
 * matching rules on stemmed text, and Stem must give the same results when called from several
 * threads at once.
 */
#include "base/stemmer.h"

#include <QTest>
#include <QThread>

#include <atomic>

using namespace telquist;
using namespace Qt::StringLiterals;

class StemmerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stemsLikeGerman2_data();
    void stemsLikeGerman2();
    void containment_data();
    void containment();
    void threadsKeepTheirOwnStemmer();
};

// Expected stems are the Snowball project's german2 reference output for these words.
void StemmerTest::stemsLikeGerman2_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("stem");
    // The rows use char16_t literals so that umlauts and ß arrive as UTF-16 without depending on
    // source encoding. Row names are the words in UTF-8.
    const struct
    {
        const char16_t *word;
        const char16_t *stem;
    } rows[] = {
        {u"abläßt", u"ablasst"},
        {u"abquälen", u"abqual"},
        {u"aeternitatis", u"aternitatis"},
        {u"äußerliche", u"auss"},
        {u"aussteuer", u"aussteu"},
        {u"bauernhand", u"bauernhand"},
        {u"bequeme", u"bequem"},
        {u"brummbaßgezeter", u"brummbassgezet"},
        {u"einquartierungen", u"einquartier"},
        {u"emanuel", u"emanul"},
        {u"erneuert", u"erneuert"},
        {u"fuerunt", u"furunt"},
        {u"herzensfröhlichkeit", u"herzensfroh"},
        {u"israelitischen", u"isralit"},
        {u"klösschen", u"klossch"},
        {u"quentchen", u"quentch"},
        {u"quae", u"qua"},
        {u"a", u"a"},
    };
    for (const auto &row : rows)
        QTest::newRow(QString::fromUtf16(row.word).toUtf8().constData())
            << QString::fromUtf16(row.word) << QString::fromUtf16(row.stem);
}

void StemmerTest::stemsLikeGerman2()
{
    QFETCH(QString, word);
    QFETCH(QString, stem);
    QCOMPARE(Stem(word), stem);
}

void StemmerTest::containment_data()
{
    QTest::addColumn<QString>("haystack");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("contains");
    // The stems fold ä to a and ue to u, as in abquälen to abqual and fuerunt to furunt. That is
    // why "mueller" and "Müller" can meet.
    QTest::newRow("umlaut and ue spelling meet")
        << u"Familie Mueller"_s.toLower() << u"Müller"_s << true;
    QTest::newRow("case does not matter") << u"Bäckerei Schmidt"_s << u"BÄCKEREI"_s << true;
    // An inflected needle still matches, because both sides are compared as stems rather than raw
    // text.
    QTest::newRow("inflected needle") << u"Häuser"_s << u"Häusern"_s << true;
    QTest::newRow("other word") << u"Meier"_s << u"Müller"_s << false;
    // An empty needle matches nothing, unlike QString::contains, which returns true for an empty
    // needle.
    QTest::newRow("empty needle") << u"Meier"_s << QString() << false;
    QTest::newRow("empty haystack") << QString() << u"Meier"_s << false;
}

void StemmerTest::containment()
{
    QFETCH(QString, haystack);
    QFETCH(QString, needle);
    QFETCH(bool, contains);
    QCOMPARE(StemContains(haystack, needle), contains);
}

// Four threads alternate between two words and stem each one 2000 times. Every mismatch is
// counted, and the total must stay 0.
void StemmerTest::threadsKeepTheirOwnStemmer()
{
    std::atomic<int> wrong{0};
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        // wrong is captured by reference and must be atomic because all threads increment it at
        // once. t is captured by value so each thread keeps its own word.
        threads << QThread::create([&wrong, t] {
            const QString word = t % 2 ? u"herzensfröhlichkeit"_s : u"einquartierungen"_s;
            const QString stem = t % 2 ? u"herzensfroh"_s : u"einquartier"_s;
            for (int i = 0; i < 2000; ++i)
                if (Stem(word) != stem)
                    ++wrong;
        });
        threads.last()->start();
    }
    // Each thread is waited for before deletion, since deleting a QThread that is still running is
    // not allowed.
    for (QThread *thread : threads) {
        thread->wait();
        delete thread;
    }
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(StemmerTest)
#include "tst_stemmer.moc"
