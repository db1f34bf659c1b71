/*
 * Qt tests for the number rules: star-pattern matching, applying special-book and spam-list text
 * to a caller, stripping country codes, and building alternate and dialable numbers. They also
 * cover mapping a locale territory to a calling code, and running the list jobs through
 * TAPIAccess. Tests that depend on the local country code set it through LocalCodeScope, which
 * resets it to 0 when the test ends. The job test needs the job classes registered in initTestCase
 * and writes its data into the sandbox.
 */
#include "settings/settings_fixture.h"

#include "identification/number_rules.h"
#include "jobs/api_access.h"
#include "jobs/job_registry.h"

#include <QtTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace telquist;

namespace {

// Chooses whether applyList passes ApplyList the spam default text (SpamList) or no default at all
// (SpecialBook).
enum class ListKind { SpecialBook, SpamList };

/// Sets the local country code for one test and puts the locale's code back afterwards.
class LocalCodeScope
{
public:
    explicit LocalCodeScope(int code) { SetLocalCountryCode(code); }
    ~LocalCodeScope() { SetLocalCountryCode(0); }
    // Copying is deleted so exactly one scope resets the code, and the reset happens only once.
    LocalCodeScope(const LocalCodeScope &) = delete;
    LocalCodeScope &operator=(const LocalCodeScope &) = delete;
};

} // namespace

// Registers ListKind so it can be used as a QTest data column.
Q_DECLARE_METATYPE(ListKind)

class tst_NumberRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sandbox.isValid());
        // Registration lets FindJobClass resolve the class names used in
        // testJobsRunThroughTheRunner.
        RegisterNumberRuleJobClasses();
    }

    void matchPattern_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("expected");
        // A pattern ending in "*" matches any number that starts with the part before the star,
        // including that part alone.
        QTest::newRow("star pattern, longer number") << u"01711234567"_s << u"0171*"_s << true;
        QTest::newRow("star pattern, number is the stem") << u"0171"_s << u"0171*"_s << true;
        QTest::newRow("star pattern, other number") << u"01721234567"_s << u"0171*"_s << false;
        // "0*" matches nothing while "01*" works, so a star pattern needs at least two characters
        // before the star.
        QTest::newRow("two-character star pattern matches nothing")
            << u"01711234567"_s << u"0*"_s << false;
        QTest::newRow("three-character star pattern") << u"0123"_s << u"01*"_s << true;
        // Without a trailing star the whole number must be equal; a prefix is not enough.
        QTest::newRow("plain pattern matches only itself") << u"01711"_s << u"0171"_s << false;
        QTest::newRow("plain pattern, same number") << u"0171"_s << u"0171"_s << true;
        // Only a final star is a wildcard; anywhere else it must match a literal "*".
        QTest::newRow("star in the middle is a plain character")
            << u"0171234"_s << u"01*234"_s << false;
        QTest::newRow("letters compared with case") << u"anonym"_s << u"Anonym"_s << false;
    }

    void matchPattern()
    {
        QFETCH(QString, number);
        QFETCH(QString, pattern);
        QFETCH(bool, expected);
        QCOMPARE(MatchPattern(number, pattern), expected);
    }

    void applyList_data()
    {
        QTest::addColumn<ListKind>("kind");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("presetName");
        QTest::addColumn<QString>("expectedName");

        const QString number = u"0301234567"_s;
        // A line is "pattern" or "pattern=text". On the spam list a bare pattern names the caller
        // with the default text. In the special book, which has no default, the same line names
        // nobody.
        QTest::newRow("spam line with a number only names the spammer")
            << ListKind::SpamList << u"0301234567"_s << number << QString() << u"Ist ein Spammer"_s;
        QTest::newRow("the same line in the special book names nobody")
            << ListKind::SpecialBook << u"0301234567"_s << number << QString() << QString();
        QTest::newRow("spam line with a text gives the text")
            << ListKind::SpamList << u"0301234567=Werbeanrufe"_s << number << QString()
            << u"Werbeanrufe"_s;
        QTest::newRow("spam line with an empty text gives the default")
            << ListKind::SpamList << u"0301234567="_s << number << QString()
            << u"Ist ein Spammer"_s;
        // An empty text after "=" makes the special book skip that line and go on, so
        // "030*=Berlin" names the caller.
        QTest::newRow("special book passes a line without text and takes the next")
            << ListKind::SpecialBook << u"0301234567=\r\n030*=Berlin"_s << number << QString()
            << u"Berlin"_s;
        QTest::newRow("percent sign becomes a line break")
            << ListKind::SpecialBook << u"0301234567=Praxis%Dr. Weber"_s << number << QString()
            << u"Praxis\r\nDr. Weber"_s;
        // "<br>" is replaced whatever its case, so all three spellings become CRLF.
        QTest::newRow("<br> in any case becomes a line break")
            << ListKind::SpecialBook << u"0301234567=A<BR>B<Br>C<br>D"_s << number << QString()
            << u"A\r\nB\r\nC\r\nD"_s;
        // The line is split only at the first "=", so later "=" signs stay part of the text.
        QTest::newRow("text is everything after the first equals sign")
            << ListKind::SpecialBook << u"0301234567=a=b"_s << number << QString() << u"a=b"_s;
        // Lines are tried in order and the first match wins, even when a later line matches the
        // number exactly.
        QTest::newRow("first counting line wins")
            << ListKind::SpecialBook << u"0301*=Zentrale\r\n0301234567=Herr Braun"_s << number
            << QString() << u"Zentrale"_s;
        QTest::newRow("lines separated by LF only")
            << ListKind::SpecialBook << u"0401=Hamburg\n0301234567=Herr Braun"_s << number
            << QString() << u"Herr Braun"_s;
        // An empty pattern never matches, not even on the spam list.
        QTest::newRow("line with an empty pattern never counts")
            << ListKind::SpamList << u"=alle"_s << number << QString() << QString();
        QTest::newRow("empty list matches nothing")
            << ListKind::SpamList << QString() << number << QString() << QString();
        // A caller without a number matches nothing, not even "*" or "0*".
        QTest::newRow("caller without number stays unnamed")
            << ListKind::SpamList << u"*=x\r\n0*=y"_s << QString() << QString() << QString();
        // A caller that already has a name keeps it, even when a line matches.
        QTest::newRow("named caller is left alone")
            << ListKind::SpecialBook << u"0301234567=Herr Braun"_s << number << u"Frau Roth"_s
            << u"Frau Roth"_s;
    }

    void applyList()
    {
        QFETCH(ListKind, kind);
        QFETCH(QString, list);
        QFETCH(QString, number);
        QFETCH(QString, presetName);
        QFETCH(QString, expectedName);

        TCallerResult result;
        result.Number = number;
        result.Name = presetName;
        // "vorher" is a marker that shows whether ApplyList overwrote DisplayText.
        result.DisplayText = u"vorher"_s;
        const std::optional<QString> defaultText =
            kind == ListKind::SpamList ? std::optional(QString::fromUtf16(kSpamDefaultText))
                                       : std::nullopt;
        ApplyList(list, defaultText, result);

        // Identified is set, and DisplayText replaced by the name, only when the list named a
        // caller who had no name before.
        const bool named = presetName.isEmpty() && !expectedName.isEmpty();
        QCOMPARE(result.Name, expectedName);
        QCOMPARE(result.Identified, named);
        QCOMPARE(result.DisplayText, named ? expectedName : u"vorher"_s);
    }

    void stripCountryCode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The expected values show codes are tried in a fixed order, not longest first. +1340 wins
        // over +1, yet +1 wins over +1664, so "+1664…" leaves 6645551234.
        QTest::newRow("+1340 comes before +1") << u"+13405551234"_s << u"5551234"_s;
        QTest::newRow("+1 comes before +1664") << u"+16645551234"_s << u"6645551234"_s;
        // +345 is tried ahead of +34, leaving 1234567 rather than 51234567.
        QTest::newRow("+345 comes before +34") << u"+3451234567"_s << u"1234567"_s;
        QTest::newRow("+34 itself") << u"+34911234567"_s << u"911234567"_s;
        // The text is trimmed before the code is checked. After "+49" the leading space of the
        // rest stays, while the trailing space was already trimmed.
        QTest::newRow("trimmed before, rest kept as written")
            << u"  +49 30 1234567 "_s << u" 30 1234567"_s;
        QTest::newRow("national number only trimmed") << u" 030 1234567 "_s << u"030 1234567"_s;
        // Only the "+" form is stripped; an international number written with "00" comes back
        // unchanged.
        QTest::newRow("00 form is not stripped") << u"0049301234567"_s << u"0049301234567"_s;
        // An unknown code leaves the text whole, including the plus sign.
        QTest::newRow("unknown code keeps the plus sign") << u"+999123456"_s << u"+999123456"_s;
        // The rest after the code is cut to 100 characters: 120 sevens become 100.
        QTest::newRow("rest cut to 100 characters")
            << u"+49"_s + QString(120, u'7') << QString(100, u'7');
    }

    void stripCountryCode()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(StripCountryCode(text), expected);
    }

    void alternateNumber_data()
    {
        QTest::addColumn<int>("localCode");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("expected");
        // AlternateNumber turns "+" plus the local code into "0" plus the rest, and any other "+"
        // code into "00". Without a plus sign it returns an empty string.
        QTest::newRow("own country becomes national") << 49 << u"+49301234567"_s << u"0301234567"_s;
        QTest::newRow("other country becomes 00") << 49 << u"+4311234567"_s << u"004311234567"_s;
        QTest::newRow("no plus sign, no other form") << 49 << u"0301234567"_s << QString();
        QTest::newRow("00 form has no other form") << 49 << u"004311234567"_s << QString();
        // The result depends on the local code set by LocalCodeScope: with 43, "+43" becomes the
        // national "0" form.
        QTest::newRow("local code of Austria") << 43 << u"+4311234567"_s << u"011234567"_s;
        QTest::newRow("Germany seen from Austria") << 43 << u"+49301234567"_s << u"0049301234567"_s;
    }

    void alternateNumber()
    {
        QFETCH(int, localCode);
        QFETCH(QString, number);
        QFETCH(QString, expected);
        const LocalCodeScope scope(localCode);
        QCOMPARE(AlternateNumber(number), expected);
    }

    void dialableNumber_data()
    {
        QTest::addColumn<int>("localCode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Only digits are kept, and the own country code is replaced by "0".
        QTest::newRow("own country, area code in parentheses")
            << 49 << u"+49 (30) 1234567"_s << u"0301234567"_s;
        // A written "(0)" after the own code is not doubled: the result is 0301234567, not
        // 00301234567.
        QTest::newRow("own country with the national zero kept")
            << 49 << u"+49 (0)30 1234567"_s << u"0301234567"_s;
        QTest::newRow("national number, only digits kept")
            << 49 << u" 030 / 123-45 67 "_s << u"0301234567"_s;
        // A foreign code written with "+" becomes the "00" form.
        QTest::newRow("foreign number with plus sign")
            << 49 << u"+43 1 5331234"_s << u"004315331234"_s;
        QTest::newRow("short foreign number with plus sign")
            << 49 << u"+352 4711"_s << u"003524711"_s;
        // Without a plus, more than ten digits that begin with a country code are read as
        // international. The eleven digits here become 0043153312345, while the ten digits in the
        // next row stay national.
        QTest::newRow("more than ten digits beginning with a country code")
            << 49 << u"43 1 53312345"_s << u"0043153312345"_s;
        QTest::newRow("ten digits stay national") << 49 << u"4315331234"_s << u"4315331234"_s;
        QTest::newRow("00 form stays") << 49 << u"0043 1 5331234"_s << u"004315331234"_s;
        // A code with nothing after it, or a text without digits, gives an empty result.
        QTest::newRow("country code alone") << 49 << u"+49"_s << QString();
        QTest::newRow("no digits") << 49 << u"Zentrale"_s << QString();
        QTest::newRow("Austria as own country") << 43 << u"+43 1 5331234"_s << u"015331234"_s;
        QTest::newRow("Germany seen from Austria")
            << 43 << u"+49 30 1234567"_s << u"0049301234567"_s;
        // The digits after the code are capped at 100, and the leading 3 counts among them. "3"
        // plus 150 ones keeps "3" plus 99 ones behind the "0".
        QTest::newRow("own country: 100 digits after the code")
            << 49 << u"+49 3"_s + QString(150, u'1') << u"03"_s + QString(99, u'1');
        // For a foreign code the cap leaves 100 ones behind "0043".
        QTest::newRow("foreign country: 100 digits after the code")
            << 49 << u"+43 "_s + QString(150, u'1') << u"0043"_s + QString(100, u'1');
    }

    void dialableNumber()
    {
        QFETCH(int, localCode);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const LocalCodeScope scope(localCode);
        QCOMPARE(DialableNumber(text), expected);
    }

    void countryCodeForTerritory_data()
    {
        QTest::addColumn<QLocale::Territory>("territory");
        QTest::addColumn<int>("expected");
        // The calling code of the territory is returned.
        QTest::newRow("Germany") << QLocale::Germany << 49;
        QTest::newRow("Austria") << QLocale::Austria << 43;
        QTest::newRow("Switzerland") << QLocale::Switzerland << 41;
        QTest::newRow("United States") << QLocale::UnitedStates << 1;
        // AnyTerritory and World have no calling code and fall back to 49.
        QTest::newRow("no territory") << QLocale::AnyTerritory << 49;
        QTest::newRow("world has no calling code") << QLocale::World << 49;
    }

    void countryCodeForTerritory()
    {
        QFETCH(QLocale::Territory, territory);
        QFETCH(int, expected);
        QCOMPARE(CountryCodeForTerritory(territory), expected);
    }

    void testJobsRunThroughTheRunner_data()
    {
        QTest::addColumn<QString>("jobClass");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("expectedName");
        QTest::newRow("special book") << TReadSpecialCallerTestAPI::staticClassName()
                                      << u"0301234567=Herr Braun"_s << u"Herr Braun"_s;
        QTest::newRow("special book ignores a bare number")
            << TReadSpecialCallerTestAPI::staticClassName() << u"0301234567"_s << QString();
        QTest::newRow("spam list")
            << TReadSpamCallerTestAPI::staticClassName() << u"030*"_s << u"Ist ein Spammer"_s;
        // The area-codes job reads no list text. The caller's name comes from the area code list
        // written into the data path.
        QTest::newRow("area codes")
            << TReadSimpleCallerTestAPI::staticClassName() << QString() << u"Ortsnetz Berlin"_s;
    }

    // The settings dialogs hand a prototype to the runner and read the clone's caller.
    void testJobsRunThroughTheRunner()
    {
        QFETCH(QString, jobClass);
        QFETCH(QString, list);
        QFETCH(QString, expectedName);

        const QString dataPath = m_sandbox.path(u"jobs"_s);
        // The area code list is written before the job is created, so every row finds it in the
        // same data path.
        WriteAreaCodeList(dataPath);
        const std::optional<TJobClass> found = FindJobClass(jobClass);
        QVERIFY(found);
        // The registry builds the prototype, and the unique_ptr keeps it alive for the whole test.
        const std::unique_ptr<TCustomDataObj> prototype = found->create(QString());
        auto *job = dynamic_cast<TCustomCallerTestAPI *>(prototype.get());
        QVERIFY(job);
        job->setDataPath(dataPath);
        job->Caller.Number = u"0301234567"_s;
        // Only list jobs carry ListText, so the area-codes job skips this step.
        if (auto *listJob = dynamic_cast<TCustomListCallerTestAPI *>(job))
            listJob->ListText = list;

        TAPIAccess runner;
        std::optional<TCallerResult> caller;
        bool ok = false;
        job->OnDone = TJobDoneEvent(this, [&](TCustomDataObj &done, const QString &) {
            caller = dynamic_cast<TCustomCallerTestAPI &>(done).Caller;
            ok = done.Outcome.OK;
        });
        runner.Run(*job, jobClass);
        // QTRY_VERIFY spins the event loop until the done callback has filled caller.
        QTRY_VERIFY(caller.has_value());
        QVERIFY(ok);
        QCOMPARE(caller->Name, expectedName);
        QCOMPARE(caller->Identified, !expectedName.isEmpty());
    }

private:
    test::SettingsSandbox m_sandbox;
};

QTEST_GUILESS_MAIN(tst_NumberRules)
#include "tst_number_rules.moc"
