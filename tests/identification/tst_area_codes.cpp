/*
 * Checks how AreaCode names a caller from the prefix_List.txt file in a folder. The file holds
 * Windows-1252 lines of the form "code;place;". The longest code that starts the number wins, the
 * places listed for that code are joined in file order behind "Ortsnetz ", and the name is cut at
 * 80 characters. It also checks that the list from BuiltInAreaCodeList has this form, and that
 * WriteAreaCodeList writes that list out unchanged. Every test and data row runs in its own new
 * folder inside the settings sandbox.
 */
#include "settings/settings_fixture.h"

#include "base/win1252.h"
#include "identification/number_rules.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace telquist;
using test::errorOf;
using test::kFastRetry;
using test::readBytes;
using test::writeBytes;

class tst_AreaCodes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_sandbox.isValid()); }
    // Gives every test function and every data row its own new folder, so an earlier row's list
    // cannot affect the next one.
    void init()
    {
        m_case = m_sandbox.path(u"case%1"_s.arg(++m_caseNumber)) + u'/';
        QVERIFY(QDir().mkpath(m_case));
    }

    void areaCode_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("expectedName");

        // Düsseldorf is stored in Windows-1252, so reading it also checks that the place name is
        // decoded. 0212 and 02129 overlap, and 02129 has two places.
        const QByteArray overlap = "0211;D\xFCsseldorf;\r\n0212;Solingen;\r\n02129;Haan;\r\n"
                                   "02129;Gruiten;\r\n0214;Leverkusen;";
        QTest::newRow("single place")
            << QByteArray("0201;Essen;\r\n0202;Haan;") << u"0201123"_s << u"Ortsnetz Essen"_s;
        QTest::newRow("places of one code in file order")
            << QByteArray("0201;Essen;\r\n0202;Ennepetal;\r\n0202;Haan;\r\n0202;Hattingen;"
                          "\r\n0203;Duisburg;")
            << u"0202555"_s << u"Ortsnetz Ennepetal Haan Hattingen"_s;
        // "021294711" fits both 0212 and 02129. The longer 02129 wins, and its two places are
        // joined as "Haan Gruiten".
        QTest::newRow("longest code wins over the code it extends")
            << overlap << u"021294711"_s << u"Ortsnetz Haan Gruiten"_s;
        // "02124711" does not start with 02129, so the next shorter code, 0212, names it.
        QTest::newRow("shorter code where the longer does not fit")
            << overlap << u"02124711"_s << u"Ortsnetz Solingen"_s;
        // The order of the file does not matter: the longest fitting code wins even when it is
        // listed before the shorter one.
        QTest::newRow("longest code wins also when listed first")
            << QByteArray("02129;Haan;\r\n0212;Solingen;") << u"021294711"_s << u"Ortsnetz Haan"_s;
        // The blank inside "0211 12345" does not stop 0211 from matching.
        QTest::newRow("Windows-1252 place name")
            << overlap << u"0211 12345"_s << u"Ortsnetz Düsseldorf"_s;
        QTest::newRow("no code fits") << overlap << u"0301234567"_s << QString();
        // "+492124711" is not turned into "02124711" here, so no code matches.
        QTest::newRow("number in plus form is not a code")
            << overlap << u"+492124711"_s << QString();
        // "0301;;" has no place and ";Irgendwo;" has no code, so 0301234 gets no name and the
        // empty line is skipped.
        QTest::newRow("blank line and line without place name nobody")
            << QByteArray("\r\n0301;;\r\n;Irgendwo;\r\n0201;Essen;") << u"0301234"_s << QString();

        // "Ortsnetz " has 9 characters and place71 has 71, so the name has exactly 80 characters
        // and is kept whole.
        const QString place71 = u"Ort"_s + QString(68, u'x');
        QTest::newRow("80 characters are kept")
            << toWindows1252(QString(u"0202;"_s + place71 + u';')) << u"0202555"_s
            << u"Ortsnetz "_s + place71;
        const QString place72 = place71 + u'y';
        // Adding "y" makes 81 characters. The name is cut to 77 characters (9 + 68) and ".." is
        // added, giving 79.
        QTest::newRow("81 characters are cut to 77 and two dots")
            << toWindows1252(QString(u"0202;"_s + place72 + u';')) << u"0202555"_s
            << u"Ortsnetz "_s + place71.left(68) + u".."_s;
        // 9 + 20 = 29, then +21 = 50, then +21 = 71. The fourth place would reach 92, so the name
        // is cut at 77, which leaves "Nordr", and "..". The fifth place is never added.
        QTest::newRow("the cut ends the reading")
            << QByteArray("0202;Nordrhein-Westfalen1;\r\n0202;Nordrhein-Westfalen2;\r\n"
                          "0202;Nordrhein-Westfalen3;\r\n0202;Nordrhein-Westfalen4;\r\n"
                          "0202;Nordrhein-Westfalen5;")
            << u"0202555"_s
            << u"Ortsnetz Nordrhein-Westfalen1 Nordrhein-Westfalen2 Nordrhein-Westfalen3 "
               u"Nordr.."_s;
    }

    void areaCode()
    {
        QFETCH(QByteArray, list);
        QFETCH(QString, number);
        QFETCH(QString, expectedName);

        QVERIFY(writeBytes(m_case + u"prefix_List.txt"_s, list));
        TCallerResult result;
        result.Number = number;
        // DisplayText is preset to check that AreaCode leaves it alone and changes only Name and
        // Identified.
        result.DisplayText = u"Anzeige"_s;
        AreaCode(result, m_case);
        QCOMPARE(result.Name, expectedName);
        QCOMPARE(result.Identified, !expectedName.isEmpty());
        QCOMPARE(result.DisplayText, u"Anzeige"_s);
    }

    void areaCodeLeavesNamedCallerAlone()
    {
        WriteAreaCodeList(m_case);
        TCallerResult result;
        result.Number = u"0301234567"_s;
        result.Name = u"Herr Braun"_s;
        AreaCode(result, m_case);
        QCOMPARE(result.Name, u"Herr Braun"_s);
        QVERIFY(!result.Identified);
    }

    void missingListNamesNobody()
    {
        TCallerResult result;
        result.Number = u"0301234567"_s;
        // The list file is missing. An empty message from errorOf is expected, so nothing is
        // reported and the caller stays unnamed.
        QCOMPARE(errorOf([&] { AreaCode(result, m_case, kFastRetry); }), QString());
        QVERIFY(result.Name.isEmpty());
        QVERIFY(!result.Identified);
    }

    void unreadableListRaisesGermanError()
    {
        // A folder in the place of the file can never be opened, whatever the user's rights.
        QVERIFY(QDir().mkpath(m_case + u"prefix_List.txt"_s));
        TCallerResult result;
        result.Number = u"0301234567"_s;
        const QString message = errorOf([&] { AreaCode(result, m_case, kFastRetry); });
        // The message is expected to be German, starting "Die Datei" and naming the list file.
        QVERIFY2(message.startsWith(u"Die Datei"_s) && message.contains(u"prefix_List.txt"_s),
                 qPrintable(message));
        QVERIFY(result.Name.isEmpty());
    }

    void builtInListFormat()
    {
        const QByteArray bytes = BuiltInAreaCodeList();
        // The built-in list has no line break at the end. Every line except the last ends in CR
        // before the LF split, and the check chops that CR.
        QVERIFY(!bytes.endsWith('\n') && !bytes.endsWith('\r'));
        const QList<QByteArray> lines = bytes.split('\n');
        // Each line must be a code of 0, a digit from 2 to 9 and 1 to 4 more digits, then a
        // non-empty place, with ';' after both.
        static const QRegularExpression lineForm(u"^(0[2-9][0-9]{1,4});([^;\r\n]+);$"_s);
        QString previousCode;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QByteArray line = lines.at(i);
            if (i + 1 < lines.size()) {
                QVERIFY2(line.endsWith('\r'), line.constData());
                line.chop(1);
            }
            const QRegularExpressionMatch match = lineForm.match(fromWindows1252(line));
            QVERIFY2(match.hasMatch(), line.constData());
            // The codes must rise strictly as strings, so "0212" comes before "02129", which comes
            // before "0213", and no code appears twice.
            QVERIFY2(match.captured(1) > previousCode, line.constData());
            QVERIFY2(match.captured(2) != u"Deutschland"_s, line.constData());
            previousCode = match.captured(1);
        }
        // The list must have more than 4000 lines. The line count is shown if this fails.
        QVERIFY2(lines.size() > 4000, qPrintable(QString::number(lines.size())));
    }

    void builtInListKnownEntries_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("place");
        QTest::newRow("Berlin") << u"030"_s << u"Berlin"_s;
        QTest::newRow("Hamburg") << u"040"_s << u"Hamburg"_s;
        QTest::newRow("Frankfurt") << u"069"_s << u"Frankfurt am Main"_s;
        QTest::newRow("München") << u"089"_s << u"München"_s;
        QTest::newRow("Essen") << u"0201"_s << u"Essen"_s;
        QTest::newRow("Solingen") << u"0212"_s << u"Solingen"_s;
        QTest::newRow("Haan") << u"02129"_s << u"Haan Rheinland"_s;
        QTest::newRow("Köln") << u"0221"_s << u"Köln"_s;
    }

    void builtInListKnownEntries()
    {
        QFETCH(QString, code);
        QFETCH(QString, place);
        // The entry is found either as the first line or after an LF. Requiring CRLF after it
        // makes it a whole line, so a longer place name with the same start does not count.
        const QByteArray line = toWindows1252(QString(code + u';' + place + u';'));
        const QByteArray bytes = BuiltInAreaCodeList();
        const QByteArray first = line + "\r\n";
        const QByteArray inner = "\n" + line + "\r\n";
        QVERIFY2(bytes.startsWith(first) || bytes.contains(inner), line.constData());
    }

    void writeAreaCodeListReplacesEditedFile()
    {
        const QString path = m_case + u"prefix_List.txt"_s;
        QVERIFY(writeBytes(path, "0301;Vom Benutzer ge\xE4ndert;\r\n"));
        WriteAreaCodeList(m_case);
        // WriteAreaCodeList overwrites a list the user has edited with the built-in bytes, byte
        // for byte.
        QCOMPARE(readBytes(path), BuiltInAreaCodeList());
    }

    void namesFromBuiltInList_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("expectedName");
        // With the built-in list, 02129 gives only "Haan Rheinland", not the Solingen place of
        // 0212 as well.
        QTest::newRow("Haan, not also Solingen") << u"02129 4711"_s << u"Ortsnetz Haan Rheinland"_s;
        QTest::newRow("Solingen") << u"0212 4711"_s << u"Ortsnetz Solingen"_s;
        QTest::newRow("Köln") << u"0221 123456"_s << u"Ortsnetz Köln"_s;
        // A mobile number matches no area code in the built-in list.
        QTest::newRow("mobile number has no area") << u"01711234567"_s << QString();
    }

    void namesFromBuiltInList()
    {
        QFETCH(QString, number);
        QFETCH(QString, expectedName);
        WriteAreaCodeList(m_case);
        TCallerResult result;
        result.Number = number;
        AreaCode(result, m_case);
        QCOMPARE(result.Name, expectedName);
    }

private:
    // Provides the base folder for the case folders.
    test::SettingsSandbox m_sandbox;
    QString m_case;
    int m_caseNumber = 0;
};

QTEST_GUILESS_MAIN(tst_AreaCodes)
#include "tst_area_codes.moc"
