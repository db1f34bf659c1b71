/*
 * Exercises the call list views: the row builders that turn call records into program-markup
 * captions and packed payload strings, the tree handler that groups calls under day headers and
 * counts, filters, marks and selects them, and the incoming view and outgoing window built on it.
 * Fixture calls give a day offset back from today and a time, so grouping follows the current
 * date. ShownView gives each view test a shown 600×400 widget, and cleanup deletes any outgoing
 * window and stops the shared blink so no state leaks into the next test. Pixel tests grab the
 * viewport and check colours at spots derived from row rectangles.
 */
#include "call_table_fixture.h"

#include "identification/number_rules.h"
#include "ui/call_views.h"
#include "ui/html_text.h"
#include "ui/list_view_handler.h"
#include "ui/user_action.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QWheelEvent>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace telquist;

namespace {

// Day header captions in the program's markup exactly as the handler stores them; captions are
// compared with these character for character.
const QString kHeute = u"<font color=\"clred\"><b>Heute</b></Font>"_s;
const QString kGestern = u"<font color=\"clblue\"><b>Gestern</b></Font>"_s;
const QString kNoCalls = u"<font color=\"clred\"><b>Heute keine Anrufe</b></Font>"_s;

// Today: Müller 11:00, Schmidt 09:00; yesterday: Meier, Schulze; five days ago: Schmidt again.
std::unique_ptr<TVirtualDataSet> standardTable()
{
    // The calls are not in display order; the fill sorts them newest first.
    return makeCallTable({
        {u"Call-0001"_s, u"Anruf von Schmidt"_s, u"0301111"_s, u"030999"_s, {}, 0, QTime(9, 0)},
        {u"Call-0002"_s, u"Hans Müller"_s, u"0302222"_s, u"030999"_s, {}, 0, QTime(11, 0)},
        {u"Call-0003"_s, u"Meier GmbH"_s, u"0303333"_s, u"030999"_s, {}, 1, QTime(8, 0)},
        {u"Call-0004"_s, u"Schulze"_s, u"0304444"_s, u"030999"_s, {}, 1, QTime(12, 0)},
        {u"Call-0005"_s, u"Schmidt Bau"_s, u"0305555"_s, u"030999"_s, {}, 5, QTime(7, 0)},
    });
}

// Day headers are listed by their plain caption and calls by their key, because header keys end in
// a generated part that differs with each fill.
QStringList visibleKeys(const TCustomDDVSTHandler &handler)
{
    QStringList keys;
    for (const TTreeNode *node : handler.VisibleRows())
        keys << (node->data().Key.startsWith(u"DayUID-"_s) ? HtmlToPlain(node->data().Caption)
                                                           : node->data().Key);
    return keys;
}

// A view with a real size, shown, so that geometry and painting work offscreen.
struct ShownView
{
    ShownView()
    {
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    TViewCalls view;
};

// The handler's fill frame, opened for the exception test.
class FrameProbe : public TCustomDDVSTHandler
{
public:
    using TCustomDDVSTHandler::RunFill;
};

} // namespace

class TestListViews : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void decodeData_data();
    void decodeData();
    void encodeDecodeRoundTrip();
    void generatedKeysDiffer();
    void headerCountText_data();
    void headerCountText();
    void isLateImport_data();
    void isLateImport();
    void dayGroupCaption_data();
    void dayGroupCaption();
    void incomingRow_data();
    void incomingRow();
    void incomingRowPayload();
    void outgoingRow_data();
    void outgoingRow();

    void fillGroupsNewestFirst();
    void fillWithoutCallsToday();
    void headerCounts_data();
    void headerCounts();
    void filter_data();
    void filter();
    void filterHighlight_data();
    void filterHighlight();
    void filterSameTextDoesNothing();
    void filterClearExpandsAndSelectsFirst();
    void refillKeepsSelection();
    void firstFillExpandsPreferredGroupsOnly();
    void fillFailureRestores();

    void addCallTurnsNoCallsRowIntoToday();
    void addCallReplacesByMsguid();
    void addCallBeforeFillDoesNothing();
    void selectedCallAndRecentCalls();
    void activationHandsNumberAndText();
    void dragContentIsDialable();
    void wheelMovesSelection();
    void formWheelOutsideTreeIsNotHandled();
    void marksAndSelectionArePainted();
    void rowHeightFollowsWidth();
    void blinkStopsOnKeyPress();
    void icons();

    void outgoingWindow();
    void outgoingUnansweredActivation();
    void outgoingFilterField();
};

void TestListViews::initTestCase()
{
    // The local country code decides how numbers with a + prefix become dialable in
    // dragContentIsDialable.
    SetLocalCountryCode(49);
}

void TestListViews::cleanup()
{
    // The outgoing window is one shared instance; deleting it makes the next test open a fresh
    // one.
    if (TViewOutCalls *view = TViewOutCalls::Instance())
        delete view;
    // The blink runs on a shared instance and would otherwise go on into the next test.
    TUserAction2::Instance().StopBlink();
}

// Payload -----------------------------------------------------------------------------------------

void TestListViews::decodeData_data()
{
    // Payloads are fields joined by the character 8 in the order number, text, date, account;
    // missing fields come out empty or zero.
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("date");
    QTest::addColumn<QString>("account");
    const QString s(QChar(8));
    // The date field is read as a number with a decimal comma.
    QTest::newRow("four parts") << u"0301"_s + s + u"Hans"_s + s + u"46361,5"_s + s + u"030999"_s
                                << u"0301"_s << u"Hans"_s << 46361.5 << u"030999"_s;
    QTest::newRow("empty") << QString() << QString() << QString() << 0.0 << QString();
    QTest::newRow("number only") << u"0301"_s << u"0301"_s << QString() << 0.0 << QString();
    QTest::newRow("three parts") << u"a"_s + s + u"b"_s + s + u"12"_s << u"a"_s << u"b"_s << 12.0
                                 << QString();
    // 'Anruf von' is removed in any letter case and wherever it stands, keeping the blanks around
    // it; the trailing separator gives an empty account.
    QTest::newRow("Anruf von removed any case")
        << u"1"_s + s + u"ANRUF VON Hans anruf von"_s + s + u"1"_s + s << u"1"_s << u" Hans "_s
        << 1.0 << QString();
    QTest::newRow("crlf to blank")
        << u"1"_s + s + u"a\r\nb"_s << u"1"_s << u"a b"_s << 0.0 << QString();
    // An unreadable date gives 0 while the other fields are still read.
    QTest::newRow("unreadable date")
        << u"1"_s + s + u"t"_s + s + u"gestern"_s + s + u"x"_s << u"1"_s << u"t"_s << 0.0 << u"x"_s;
    // A date written with a decimal point is not read and gives 0.
    QTest::newRow("date with point is not German")
        << u"1"_s + s + s + u"46361.5"_s << u"1"_s << QString() << 0.0 << QString();
    QTest::newRow("header row") << QString() << QString() << QString() << 0.0 << QString();
}

void TestListViews::decodeData()
{
    QFETCH(QString, data);
    QFETCH(QString, number);
    QFETCH(QString, text);
    QFETCH(double, date);
    QFETCH(QString, account);
    const TDecodedData decoded = DecodeData(data);
    QCOMPARE(decoded.Number, number);
    QCOMPARE(decoded.Text, text);
    QCOMPARE(decoded.Date, date);
    QCOMPARE(decoded.Account, account);
}

void TestListViews::encodeDecodeRoundTrip()
{
    // The date travels through the payload and back; no point may appear, because DecodeData reads
    // only a decimal comma, and a fraction must come back within 1e-9.
    const double date = toDateTimeNumber(QDateTime(QDate(2026, 12, 5), QTime(13, 7, 12)));
    const QString data = EncodeData(u"0301"_s, u"Hans"_s, date, u"030999"_s);
    QVERIFY2(!data.contains(u'.'), qPrintable(data)); // no thousands separator
    QVERIFY(qAbs(DecodeData(data).Date - date) < 1e-9);
    // A whole-day value comes back exactly.
    QCOMPARE(DecodeData(EncodeData({}, {}, 46361.0, {})).Date, 46361.0);
}

void TestListViews::generatedKeysDiffer()
{
    const QString a = GenerateKey(u"DayUID-"_s);
    const QString b = GenerateKey(u"DayUID-"_s);
    QVERIFY(a.startsWith(u"DayUID-"_s));
    QVERIFY(a != b);
}

// The suffix first closes the header's bold, then shows the count in brackets: one call uses the
// singular text, larger counts are grouped with a point, and above 1000 nothing is shown.
void TestListViews::headerCountText_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << QString();
    QTest::newRow("one") << 1 << u" </b>[<b>Ein Anruf</b>]"_s;
    QTest::newRow("two") << 2 << u" </b>[<b>2 </b>Anrufe]"_s;
    QTest::newRow("thousand grouped") << 1000 << u" </b>[<b>1.000 </b>Anrufe]"_s;
    QTest::newRow("above thousand") << 1001 << QString();
}

void TestListViews::headerCountText()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(TCustomDDVSTHandler::HeaderCountText(count, u"Ein Anruf"_s, u"Anrufe"_s), text);
}

void TestListViews::isLateImport_data()
{
    // A late import is a msguid that begins with a date of the form dd.mm.yyyy made of digits and
    // not all zero.
    QTest::addColumn<QString>("msguid");
    QTest::addColumn<bool>("late");
    QTest::newRow("router key") << u"05.12.2026 10:00-030999-0301"_s << true;
    QTest::newRow("ordinary id") << u"Call-3f2a9c0e"_s << false;
    QTest::newRow("digits but zero") << u"00.00.0000 10:00"_s << false;
    QTest::newRow("too short") << u"05.12.202"_s << false;
    QTest::newRow("letter inside") << u"05.1x.2026"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TestListViews::isLateImport()
{
    QFETCH(QString, msguid);
    QFETCH(bool, late);
    QCOMPARE(IsLateImport(msguid), late);
}

void TestListViews::dayGroupCaption_data()
{
    // Captions follow the given today: the same day gives the red Heute header, the day before the
    // blue Gestern header, older days a blue German date, and an invalid date an empty caption.
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("caption");
    QTest::newRow("today") << QDate(2026, 12, 12) << kHeute;
    QTest::newRow("yesterday") << QDate(2026, 12, 11) << kGestern;
    QTest::newRow("older") << QDate(2026, 12, 5)
                           << u"<font color=\"clblue\">05. Dezember 26</Font>"_s;
    QTest::newRow("march umlaut") << QDate(2025, 3, 1)
                                  << u"<font color=\"clblue\">01. März 25</Font>"_s;
    QTest::newRow("no date") << QDate() << QString();
}

void TestListViews::dayGroupCaption()
{
    QFETCH(QDate, day);
    QFETCH(QString, caption);
    QCOMPARE(DayGroupCaption(day, QDate(2026, 12, 12)), caption);
}

void TestListViews::incomingRow_data()
{
    QTest::addColumn<QString>("msguid");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("caption");
    // A call caption is image idx:2, time, bold subject, bold blue from field, image idx:4 and
    // account; the address follows in brackets only when it differs from the from field.
    const QString img2 = u"<IMG src=\"idx:2\" align=\"top\"> "_s;
    const QString img4 = u" <IMG src=\"idx:4\" align=\"top\"> "_s;
    QTest::newRow("address equals caller")
        << u"Call-1"_s << u"Hans Müller"_s << u"0301234"_s << u"0301234"_s
        << img2 + u"14:05 <b>Hans Müller</b> <b><FONT color=\"#0080FF\">0301234</FONT></b>"_s +
               img4 + u"030999"_s;
    QTest::newRow("address differs")
        << u"Call-2"_s << u"Hans"_s << u"Tel 0301234"_s << u"0301234"_s
        << img2 + u"14:05 <b>Hans</b> <b><FONT color=\"#0080FF\">Tel 0301234</FONT></b>"_s + img4 +
               u"030999 [0301234]"_s;
    // The subject goes through EscapeAmpersands, so '&amp;' becomes '&&;'.
    QTest::newRow("ampersand doubled")
        << u"Call-3"_s << u"Hans &amp; Grete"_s << u"0301"_s << u"0301"_s
        << img2 + u"14:05 <b>Hans &&; Grete</b> <b><FONT color=\"#0080FF\">0301</FONT></b>"_s +
               img4 + u"030999"_s;
    // CRLF and the U+00AC sign each become a blank, and unlike CleanCaption the trailing blank is
    // kept.
    QTest::newRow("line break in subject")
        << u"Call-4"_s << u"Hans\r\nMüller\u00AC"_s << u"0301"_s << u"0301"_s
        << img2 + u"14:05 <b>Hans Müller </b> <b><FONT color=\"#0080FF\">0301</FONT></b>"_s + img4 +
               u"030999"_s;
    // A late import gets the call's date and time white on red plus a red note; %1 is the call's
    // own date three days back, not the date inside the msguid.
    QTest::newRow("late import")
        << u"05.12.2026 14:05-030999-0301"_s << u"Hans"_s << u"0301"_s << u"0301"_s
        << img2 +
               u"<FONT color=\"#FFFFFF\" bgcolor=\"#FF0000\">%1 14:05</font>"_s
               u"<font color=\"clred\"> [Ausserhalb der Nutzungszeit]</font> "_s
               u"<b>Hans</b> <b><FONT color=\"#0080FF\">0301</FONT></b>"_s +
               img4 + u"030999"_s;
}

void TestListViews::incomingRow()
{
    QFETCH(QString, msguid);
    QFETCH(QString, subject);
    QFETCH(QString, from);
    QFETCH(QString, address);
    QFETCH(QString, caption);
    // The fields are msguid, subject, from, account, address, day offset back from today and time.
    const FixtureCall call{msguid, subject, from, u"030999"_s, address, 3, QTime(14, 5)};
    const TNodeData row = IncomingCallRow(singleCall(call));
    // A caller report and the logged row of the same call make the same list row.
    const TNodeData logged = IncomingCallRow(*makeCallTable({call}));
    QCOMPARE(logged.Caption, row.Caption);
    QCOMPARE(logged.Key, row.Key);
    QCOMPARE(logged.Data, row.Data);
    // A %1 in the expected caption is filled with today minus the three-day offset.
    QCOMPARE(row.Caption,
             caption.contains(u"%1"_s)
                 ? caption.arg(QDate::currentDate().addDays(-3).toString(u"dd.MM.yyyy"_s))
                 : caption);
    QCOMPARE(row.Key, msguid);
}

// The payload takes its number from the address rather than the from field and cleans the subject:
// 'Anruf von' removed, tags stripped, CRLF turned into a blank.
void TestListViews::incomingRowPayload()
{
    auto record = singleCall({u"Call-1"_s, u"Anruf von <b>Hans</b>\r\nMüller"_s, u"Tel 0301"_s,
                              u"030999"_s, u"0301"_s, 0, QTime(14, 5)});
    const TNodeData row = IncomingCallRow(record);
    const TDecodedData decoded = DecodeData(row.Data);
    QCOMPARE(decoded.Number, u"0301"_s);
    QCOMPARE(decoded.Text, u" Hans Müller"_s);
    QCOMPARE(decoded.Account, u"030999"_s);
    QCOMPARE(fromDateTimeNumber(decoded.Date), fixtureDate(0, QTime(14, 5)));
}

void TestListViews::outgoingRow_data()
{
    // Type 2 is a missed call with the own line as Called and who rang as Caller, so its payload
    // dials the Caller and keeps Called as account; type 3 dials Called and keeps the SIP line
    // field as account.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("account");
    QTest::newRow("unanswered")
        << u"2"_s
        << u"<IMG src=\"idx:3\" align=\"top\"> 09:30 <b>0301234</b> von <b><FONT "
           u"color=\"#0080FF\">030999</FONT></b> Hans <FONT color=\"#FFFFFF\" "
           u"bgcolor=\"#FF0000\">[Keiner abgenommen]</font>"_s
        << u"030999"_s << u"0301234"_s;
    QTest::newRow("outgoing")
        << u"3"_s
        << u"<IMG src=\"idx:0\" align=\"top\">  09:30 <b>SIP: 030888</b> <IMG src=\"idx:6\" "
           u"align=\"top\"> <b><FONT color=\"#0080FF\">0301234</FONT></b> Hans Zeitdauer 0:05"_s
        << u"0301234"_s << u"SIP: 030888"_s;
}

void TestListViews::outgoingRow()
{
    QFETCH(QString, type);
    QFETCH(QString, caption);
    QFETCH(QString, number);
    QFETCH(QString, account);
    auto table = makeOutgoingTable({{type, u"0301234"_s, u"030999"_s, u"SIP: 030888"_s, u"Hans"_s,
                                     u"0:05"_s, 0, QTime(9, 30)}});
    const TNodeData row = OutgoingCallRow(*table);
    QCOMPARE(row.Caption, caption);
    // Outgoing rows are keyed by their 1-based position in the table.
    QCOMPARE(row.Key, u"1"_s);
    const TDecodedData decoded = DecodeData(row.Data);
    QCOMPARE(decoded.Number, number);
    QCOMPARE(decoded.Account, account);
    // The payload text is the caption as plain text.
    QCOMPARE(decoded.Text, HtmlToPlain(caption));
}

// Fill ------------------------------------------------------------------------------------------

void TestListViews::fillGroupsNewestFirst()
{
    // Five calls on three days give three headers, newest day first, and inside a day the calls
    // also run newest first.
    ShownView shown;
    auto table = standardTable();
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    QCOMPARE(shown.view.CallCount(), 5);
    QCOMPARE(handler->TopLevelCount(), 3);
    QCOMPARE(handler->TopLevelRow(0)->data().Caption, kHeute);
    QCOMPARE(handler->TopLevelRow(1)->data().Caption, kGestern);
    QCOMPARE(HtmlToPlain(handler->TopLevelRow(2)->data().Caption),
             GermanLocale().toString(QDate::currentDate().addDays(-5), u"dd. MMMM yy"_s));
    QCOMPARE(handler->TodayRow(), handler->TopLevelRow(0));
    QStringList keys;
    // Keys are cut to nine characters, the length of the call keys, because header keys end in a
    // generated part.
    for (const TTreeNode *node : handler->RowsInTreeOrder())
        keys << node->data().Key.left(9);
    // Header entries are compared with themselves, so only their positions are checked; the first
    // must still begin with DayUID-.
    QCOMPARE(keys,
             (QStringList{u"DayUID-"_s + keys.at(0).mid(7), u"Call-0002"_s, u"Call-0001"_s,
                          keys.at(3), u"Call-0004"_s, u"Call-0003"_s, keys.at(6), u"Call-0005"_s}));
    QVERIFY(handler->TopLevelRow(0)->data().Key.startsWith(u"DayUID-"_s));
    // Headers carry no payload, which is why activating one hands on no call.
    QVERIFY(handler->TopLevelRow(0)->data().Data.isEmpty());
}

void TestListViews::fillWithoutCallsToday()
{
    ShownView shown;
    auto table = makeCallTable({{u"Call-1"_s, u"Hans"_s, u"0301"_s, u"030999"_s, {}, 1}});
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    QCOMPARE(handler->TopLevelCount(), 2);
    // With no call today a fixed placeholder still stands first and serves as the today row.
    QCOMPARE(handler->TopLevelRow(0)->data().Caption, kNoCalls);
    QCOMPARE(handler->TodayRow(), handler->TopLevelRow(0));
    QVERIFY(handler->IsFixedRow(handler->TopLevelRow(0)));
    QVERIFY(!handler->IsFixedRow(handler->TopLevelRow(1)));
    // The no-calls row has no children and so no count.
    QCOMPARE(handler->GetDisplayText(handler->TopLevelRow(0), kNoCalls), kNoCalls);
}

void TestListViews::headerCounts_data()
{
    QTest::addColumn<int>("calls");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("one") << 1 << u" </b>[<b>Ein Anruf</b>]"_s;
    QTest::newRow("three") << 3 << u" </b>[<b>3 </b>Anrufe]"_s;
    // Above 1000 calls the header shows no count.
    QTest::newRow("1001") << 1001 << QString();
}

void TestListViews::headerCounts()
{
    QFETCH(int, calls);
    QFETCH(QString, suffix);
    auto table = makeCallTable({});
    // All calls fall one day back, one minute apart, so yesterday is the second header after the
    // today placeholder.
    for (int i = 0; i < calls; ++i)
        appendCall(*table, {u"Call-%1"_s.arg(i),
                            u"Hans"_s,
                            u"0301"_s,
                            u"030999"_s,
                            {},
                            1,
                            QTime(0, 0).addSecs(i * 60)});
    ShownView shown;
    shown.view.Refill(*table);
    const TTreeNode *yesterday = shown.view.handler()->TopLevelRow(1);
    QCOMPARE(yesterday->childCount(), calls);
    QCOMPARE(shown.view.handler()->GetDisplayText(yesterday, yesterday->data().Caption),
             kGestern + suffix);
    // Call rows never get a count.
    const TTreeNode *call = yesterday->child(0);
    QCOMPARE(shown.view.handler()->GetDisplayText(call, call->data().Caption),
             call->data().Caption);
}

// Filter ----------------------------------------------------------------------------------------

void TestListViews::filter_data()
{
    // A day header stays visible while any of its calls match, and the today header stays even
    // when nothing matches.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("collapseOldGroup");
    QTest::addColumn<QStringList>("visible");
    // One character already filters, ignoring case: only Call-0004 drops out.
    QTest::newRow("one character")
        << u"M"_s << false
        << QStringList{
               u"Heute"_s,
               u"Call-0002"_s,
               u"Call-0001"_s,
               u"Gestern"_s,
               u"Call-0003"_s,
               HtmlToPlain(DayGroupCaption(QDate::currentDate().addDays(-5), QDate::currentDate())),
               u"Call-0005"_s};
    QTest::newRow("three characters stemmed, umlaut")
        << u"Mül"_s << false << QStringList{u"Heute"_s, u"Call-0002"_s};
    QTest::newRow("ue spelling finds umlaut")
        << u"Mueller"_s << false << QStringList{u"Heute"_s, u"Call-0002"_s};
    // A collapsed group holding a match is expanded again by the filter.
    QTest::newRow("match inside collapsed non-matching group")
        << u"Schmidt"_s << true
        << QStringList{
               u"Heute"_s, u"Call-0001"_s,
               HtmlToPlain(DayGroupCaption(QDate::currentDate().addDays(-5), QDate::currentDate())),
               u"Call-0005"_s};
    // When a header caption matches, all its calls are shown.
    QTest::newRow("header match shows its rows")
        << u"Gestern"_s << false
        << QStringList{u"Heute"_s, u"Gestern"_s, u"Call-0004"_s, u"Call-0003"_s};
    QTest::newRow("nothing matches, today row stays")
        << u"zzzz"_s << false << QStringList{u"Heute"_s};
    // Numbers are searched as well.
    QTest::newRow("number") << u"0303333"_s << false
                            << QStringList{u"Heute"_s, u"Gestern"_s, u"Call-0003"_s};
}

void TestListViews::filter()
{
    QFETCH(QString, text);
    QFETCH(bool, collapseOldGroup);
    QFETCH(QStringList, visible);
    ShownView shown;
    auto table = standardTable();
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    TTreeNode *old = handler->TopLevelRow(2);
    // The old group is collapsed first so the test can see the filter expand it again.
    if (collapseOldGroup) {
        handler->Expand(old, false);
        QVERIFY(!handler->IsExpanded(old));
    }
    handler->SetFilter(text);
    QCOMPARE(visibleKeys(*handler), visible);
    if (collapseOldGroup)
        QVERIFY(handler->IsExpanded(old));
}

void TestListViews::filterHighlight_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("highlighted");
    // The highlight starts at four characters and matches in any case.
    QTest::newRow("three characters") << u"Mül"_s << false;
    QTest::newRow("four characters") << u"Müll"_s << true;
    QTest::newRow("four, other case") << u"mÜLL"_s << true;
}

void TestListViews::filterHighlight()
{
    QFETCH(QString, text);
    QFETCH(bool, highlighted);
    ShownView shown;
    auto table = standardTable();
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    handler->SetFilter(text);
    const TTreeNode *mueller = handler->FindByKey(u"Call-0002"_s);
    const QString rendered = handler->RenderedText(mueller);
    // The matched characters are wrapped in the program's highlight tag, the same tag HtmlToPlain
    // and toQtRichText are tested with.
    QCOMPARE(rendered.contains(u"<font\" bgcolor=\"clred\" color=\"clwhite\">Müll</Font>"_s),
             highlighted);
    // Below four characters the caption is rendered unchanged.
    if (!highlighted)
        QCOMPARE(rendered, mueller->data().Caption);
    // The highlight never lands inside a tag: the markup stays intact.
    QCOMPARE(HtmlToPlain(rendered), HtmlToPlain(mueller->data().Caption));
}

void TestListViews::filterSameTextDoesNothing()
{
    ShownView shown;
    auto table = standardTable();
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    handler->SetFilter(u"Schmidt"_s);
    TTreeNode *today = handler->TopLevelRow(0);
    // Setting the same filter text again is ignored, so a group collapsed by hand stays collapsed;
    // any change of the text runs the filter again and expands it.
    handler->Expand(today, false);
    handler->SetFilter(u"Schmidt"_s);
    QVERIFY(!handler->IsExpanded(today));
    handler->SetFilter(u"Schmid"_s);
    QVERIFY(handler->IsExpanded(today));
}

void TestListViews::filterClearExpandsAndSelectsFirst()
{
    ShownView shown;
    auto table = standardTable();
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    // Clearing the filter shows all eight rows, expands every group and selects the first row, not
    // the call selected before filtering.
    handler->SelectByKey(u"Call-0004"_s);
    handler->SetFilter(u"Schmidt"_s);
    handler->Expand(handler->TopLevelRow(1), false);
    handler->SetFilter(QString());
    QCOMPARE(handler->VisibleRows().size(), 8);
    for (int i = 0; i < handler->TopLevelCount(); ++i)
        QVERIFY(handler->IsExpanded(handler->TopLevelRow(i)));
    QCOMPARE(handler->SelectedNode(), handler->TopLevelRow(0));
}

void TestListViews::refillKeepsSelection()
{
    ShownView shown;
    auto table = standardTable();
    TCallListHandler *handler = shown.view.handler();
    shown.view.Refill(*table);
    handler->SelectByKey(u"Call-0005"_s);
    // A refill keeps the selected key but expands every group again, undoing the collapse.
    handler->Expand(handler->TopLevelRow(1), false);
    auto again = standardTable();
    shown.view.Refill(*again);
    QCOMPARE(handler->SelectedKey(), u"Call-0005"_s);
    for (int i = 0; i < handler->TopLevelCount(); ++i)
        QVERIFY(handler->IsExpanded(handler->TopLevelRow(i)));

    // The selected call is gone: the first row is selected.
    auto fewer = makeCallTable({{u"Call-0001"_s, u"Schmidt"_s, u"0301"_s, u"030999"_s, {}, 0}});
    shown.view.Refill(*fewer);
    QCOMPARE(handler->SelectedNode(), handler->TopLevelRow(0));
}

void TestListViews::firstFillExpandsPreferredGroupsOnly()
{
    auto table = makeCallTable({});
    // Eight calls on eight consecutive days give eight groups, and the first fill expands only the
    // first five.
    for (int day = 0; day < 8; ++day)
        appendCall(*table, {u"Call-%1"_s.arg(day), u"Hans"_s, u"0301"_s, u"030999"_s, {}, day});
    ShownView shown;
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    QCOMPARE(handler->TopLevelCount(), 8);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(handler->IsExpanded(handler->TopLevelRow(i)), i < 5);
}

void TestListViews::fillFailureRestores()
{
    QWidget parent;
    parent.resize(300, 200);
    // RunFill takes a fill step and a closing step; when the fill throws, the exception reaches
    // the caller, yet the closing step has run, the override cursor is gone and updates are
    // enabled again.
    FrameProbe handler;
    handler.AttachTo(&parent);
    parent.show();
    bool afterRan = false;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             handler.RunFill(
                                 [&] {
                                     // The row added before the throw stays and ends up selected.
                                     handler.AddRow(nullptr, {u"a"_s, u"k1"_s, {}});
                                     throw std::runtime_error("broken table");
                                 },
                                 [&] { afterRan = true; }));
    QVERIFY(afterRan);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(handler.tree()->updatesEnabled());
    // The rows added before the failure are there and consistent.
    QCOMPARE(handler.tree()->model()->rowCount(), 1);
    QCOMPARE(handler.SelectedKey(), u"k1"_s);
}

// Live calls ------------------------------------------------------------------------------------

void TestListViews::addCallTurnsNoCallsRowIntoToday()
{
    ShownView shown;
    auto table = makeCallTable({{u"Call-1"_s, u"Hans"_s, u"0301"_s, u"030999"_s, {}, 1}});
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    // The placeholder node itself turns into the today header, so its pointer stays the same.
    TTreeNode *today = handler->TopLevelRow(0);
    QCOMPARE(today->data().Caption, kNoCalls);
    auto call = singleCall({u"Call-2"_s, u"Neu"_s, u"0309"_s, u"030999"_s, {}, 0});
    shown.view.AddCall(call);
    QCOMPARE(handler->TopLevelRow(0), today);
    QCOMPARE(today->data().Caption, kHeute);
    QCOMPARE(today->childCount(), 1);
    QCOMPARE(today->child(0)->data().Key, u"Call-2"_s);
    // A live call is marked, its group expanded and the call selected.
    QVERIFY(handler->IsMarked(today->child(0)));
    QVERIFY(handler->IsExpanded(today));
    QCOMPARE(handler->SelectedKey(), u"Call-2"_s);
    QCOMPARE(handler->GetDisplayText(today, today->data().Caption),
             kHeute + u" </b>[<b>Ein Anruf</b>]"_s);
}

void TestListViews::addCallReplacesByMsguid()
{
    ShownView shown;
    auto table = standardTable();
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    const int rowsBefore = int(handler->RowsInTreeOrder().size());
    // Same msguid with a new subject: the row is updated in place, the row count does not change,
    // and the ampersand is doubled in the caption.
    auto update = singleCall(
        {u"Call-0003"_s, u"Meier GmbH & Co"_s, u"0303333"_s, u"030999"_s, {}, 1, QTime(8, 0)});
    shown.view.AddCall(update);
    QCOMPARE(int(handler->RowsInTreeOrder().size()), rowsBefore);
    const TTreeNode *row = handler->FindByKey(u"Call-0003"_s);
    QVERIFY(row->data().Caption.contains(u"Meier GmbH && Co"_s));
    // It stays where it was (yesterday) and is marked and selected.
    QCOMPARE(HtmlToPlain(row->parent()->data().Caption), u"Gestern"_s);
    QVERIFY(handler->IsMarked(row));
    QCOMPARE(handler->SelectedKey(), u"Call-0003"_s);

    // A new msguid goes first under today, which grows from two calls to three.
    auto fresh = singleCall({u"Call-0009"_s, u"Neu"_s, u"0309"_s, u"030999"_s, {}, 0});
    shown.view.AddCall(fresh);
    QCOMPARE(handler->TopLevelRow(0)->child(0)->data().Key, u"Call-0009"_s);
    QCOMPARE(handler->TopLevelRow(0)->childCount(), 3);
}

void TestListViews::addCallBeforeFillDoesNothing()
{
    ShownView shown;
    auto call = singleCall({u"Call-2"_s, u"Neu"_s, u"0309"_s, u"030999"_s, {}, 0});
    // Before the first fill there are no rows to add to, and the call is dropped.
    shown.view.AddCall(call);
    QCOMPARE(shown.view.handler()->TopLevelCount(), 0);
}

void TestListViews::selectedCallAndRecentCalls()
{
    ShownView shown;
    // With no rows the selected call decodes to zero and empty strings.
    QCOMPARE(shown.view.SelectedCall().Date, 0.0);
    QVERIFY(shown.view.SelectedCall().Number.isEmpty());
    auto table = makeCallTable({
        {u"Call-1"_s, u"Anruf von Hans\r\nMüller"_s, u"0301"_s, u"030999"_s, {}, 0, QTime(9, 0)},
        {u"Call-2"_s, u"Grete"_s, u"0302"_s, u"030999"_s, {}, 0, QTime(10, 0)},
        {u"Call-3"_s, u"Otto"_s, u"0303"_s, u"030999"_s, {}, 2, QTime(10, 0)},
    });
    shown.view.Refill(*table);
    // Header selected first: a header decodes to nothing.
    QCOMPARE(shown.view.SelectedCall().Date, 0.0);
    shown.view.handler()->SelectByKey(u"Call-1"_s);
    const TDecodedData call = shown.view.SelectedCall();
    QCOMPARE(call.Number, u"0301"_s);
    QCOMPARE(call.Text, u" Hans Müller"_s);
    QVERIFY(call.Date > 0);

    // RecentCallsText lists the newest calls first, one per CRLF line, each starting with number,
    // character 8 and subject, where a line break becomes <br> and 'Anruf von' stays; asking for
    // more than exist gives all three, asking for none gives empty text.
    const QStringList lines = shown.view.RecentCallsText(2).split(u"\r\n"_s);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).startsWith(u"0302"_s + QChar(8) + u"Grete"_s));
    QVERIFY(lines.at(1).startsWith(u"0301"_s + QChar(8) + u"Anruf von Hans<br>Müller"_s));
    QCOMPARE(shown.view.RecentCallsText(20).split(u"\r\n"_s).size(), 3);
    QVERIFY(shown.view.RecentCallsText(0).isEmpty());
}

void TestListViews::activationHandsNumberAndText()
{
    ShownView shown;
    auto table = standardTable();
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    QStringList received;
    handler->OnActivate = [&](const QString &number, const QString &text) {
        received << number << text;
    };
    handler->SelectByKey(handler->TopLevelRow(0)->data().Key);
    handler->ActivateSelected();
    QVERIFY(received.isEmpty()); // a header carries no call
    handler->SelectByKey(u"Call-0001"_s);
    const QRect rect = handler->tree()->visualRect(handler->indexOf(handler->SelectedNode()));
    // A double-click as a mouse makes it: a click, then the second press that is the double-click.
    QTest::mouseClick(handler->tree()->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(handler->tree()->viewport(), Qt::LeftButton, {}, rect.center());
    // The address is empty, so the number is the from field, and the text drops 'Anruf von' from
    // the subject.
    QCOMPARE(received, (QStringList{u"0301111"_s, u" Schmidt"_s}));
}

void TestListViews::dragContentIsDialable()
{
    ShownView shown;
    auto table = makeCallTable({
        {u"Call-1"_s, u"Hans"_s, u"+49 30 1234"_s, u"030999"_s, u"+49 30 1234"_s, 0},
        {u"Call-2"_s, u"Jan"_s, u"+31 20 555"_s, u"030999"_s, u"+31 20 555"_s, 0},
        {u"Call-3"_s, u"Post"_s, u"info@example.org"_s, u"030999"_s, u"info@example.org"_s, 0},
    });
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    const auto dragOf = [&](const QString &key) -> QString {
        QString plain;
        QString html;
        const TTreeNode *node = handler->FindByKey(key);
        handler->GetDragContent(node->data(), plain, html);
        // The HTML form must be the caption in blue; any other HTML is reported in place of the
        // plain text.
        if (html != u"<FONT color=\"#0080FF\">"_s + node->data().Caption + u"</Font>"_s)
            return u"bad html: "_s + html;
        return plain;
    };
    // With country code 49, '+49 30 1234' becomes '0301234', the foreign '+31 20 555' becomes
    // '003120555', and text that is no number passes unchanged.
    QCOMPARE(dragOf(u"Call-1"_s), u"0301234"_s);
    QCOMPARE(dragOf(u"Call-2"_s), u"003120555"_s);
    QCOMPARE(dragOf(u"Call-3"_s), u"info@example.org"_s);
}

void TestListViews::wheelMovesSelection()
{
    ShownView shown;
    auto table = standardTable();
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    handler->SelectByKey(u"Call-0002"_s);
    QTreeView *tree = handler->tree();
    const QPointF at = tree->viewport()->rect().center();
    // A wheel event at the viewport centre; a negative delta turns down.
    const auto wheel = [&](int delta) {
        QWheelEvent event(at, tree->viewport()->mapToGlobal(at), {}, QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(tree->viewport(), &event);
    };
    // Each notch moves the selection one visible row: from the first today call to the second,
    // then onto the yesterday header, and two notches up lead back.
    wheel(-120);
    QCOMPARE(handler->SelectedKey(), u"Call-0001"_s);
    wheel(-120);
    QCOMPARE(HtmlToPlain(handler->SelectedNode()->data().Caption), u"Gestern"_s);
    wheel(120);
    wheel(120);
    QCOMPARE(handler->SelectedKey(), u"Call-0002"_s);

    // The form forwards its wheel events: over the tree they move the selection.
    const QPoint global = tree->mapToGlobal(tree->rect().center());
    QWheelEvent formEvent(QPointF(10, 10), QPointF(global), {}, QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
    // The form's handler returns true when the event's global position lies over the tree and then
    // moves the selection as a wheel on the tree does.
    QVERIFY(handler->FormMouseWheel(&formEvent));
    QCOMPARE(handler->SelectedKey(), u"Call-0001"_s);
}

void TestListViews::formWheelOutsideTreeIsNotHandled()
{
    ShownView shown;
    auto table = standardTable();
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    handler->SelectByKey(u"Call-0002"_s);
    const QPoint outside = handler->tree()->mapToGlobal(QPoint(-50, -50));
    QWheelEvent event(QPointF(0, 0), QPointF(outside), {}, QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Outside the tree the form's event is refused and the selection stays.
    QVERIFY(!handler->FormMouseWheel(&event));
    QCOMPARE(handler->SelectedKey(), u"Call-0002"_s);
}

void TestListViews::marksAndSelectionArePainted()
{
    ShownView shown;
    auto table = makeCallTable({{u"Call-1"_s, u"Hans"_s, u"0301"_s, u"030999"_s, {}, 0},
                                {u"Call-2"_s, u"Otto"_s, u"0302"_s, u"030999"_s, {}, 0}});
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    QTreeView *tree = handler->tree();
    TTreeNode *marked = handler->FindByKey(u"Call-1"_s);
    handler->AddMark(marked);
    handler->SelectByKey(u"Call-2"_s);
    const QRect markedRect = tree->visualRect(handler->indexOf(marked));
    const QRect selectedRect = tree->visualRect(handler->indexOf(handler->SelectedNode()));
    QVERIFY(markedRect.height() >= 16);

    const QColor navy(0x00, 0x00, 0x80);
    // The bar stands in the row's indentation, 20 to 30 pixels from the row's left edge.
    const QPoint bar(25, markedRect.center().y());
    // SetMarks(true, false) draws the navy bar, (false, false) hides it, and (true, true) clears
    // the marks themselves.
    shown.view.SetMarks(true, false);
    QImage image = tree->viewport()->grab().toImage();
    QCOMPARE(QColor(image.pixel(bar)), navy);
    shown.view.SetMarks(false, false);
    image = tree->viewport()->grab().toImage();
    QVERIFY(QColor(image.pixel(bar)) != navy);
    shown.view.SetMarks(true, true);
    QVERIFY(!handler->IsMarked(marked));
    image = tree->viewport()->grab().toImage();
    QVERIFY(QColor(image.pixel(bar)) != navy);

    // The selected row: framed in #C0C0C0, warm yellow in its lower half.
    const QPoint frame(selectedRect.left() + selectedRect.width() / 2, selectedRect.top());
    QCOMPARE(QColor(image.pixel(frame)), QColor(0xC0, 0xC0, 0xC0));
    // The image tag "idx:2" of a call row shows the green telephone of the icon list.
    bool telephone = false;
    // The first 24 pixels of the marked row are searched for the telephone's green.
    for (int x = markedRect.left(); x < markedRect.left() + 24 && !telephone; ++x) {
        for (int y = markedRect.top(); y <= markedRect.bottom() && !telephone; ++y)
            telephone = QColor(image.pixel(x, y)) == QColor(0x2E, 0x9E, 0x3E);
    }
    QVERIFY(telephone);
    // Three pixels in from the bottom right corner the selected row must be yellow: full red,
    // strong green, little blue.
    const QColor lower(image.pixel(selectedRect.right() - 3, selectedRect.bottom() - 3));
    QVERIFY2(lower.red() == 0xFF && lower.green() > 0xD0 && lower.blue() < 0xA0,
             qPrintable(lower.name()));
}

void TestListViews::rowHeightFollowsWidth()
{
    ShownView shown;
    const QString longSubject = u"Sehr lange Firmenbezeichnung "_s.repeated(4);
    auto table = makeCallTable({{u"Call-1"_s, longSubject, u"0301"_s, u"030999"_s, {}, 0}});
    shown.view.Refill(*table);
    TCallListHandler *handler = shown.view.handler();
    QTreeView *tree = handler->tree();
    const QModelIndex row = handler->indexOf(handler->FindByKey(u"Call-1"_s));
    // The text layout width is 80% of the viewport width, truncated to an int.
    QCOMPARE(handler->LayoutWidth(), int(tree->viewport()->width() * 0.8));
    const int wide = tree->visualRect(row).height();
    shown.view.resize(250, 400);
    // Processing events lets the resize reach the tree and lay the rows out again; the narrower
    // width wraps the long subject onto more lines.
    QApplication::processEvents();
    const int narrow = tree->visualRect(row).height();
    QVERIFY2(narrow > wide, qPrintable(u"%1 %2"_s.arg(narrow).arg(wide)));
    shown.view.resize(600, 400);
    QApplication::processEvents();
    // Widening back restores the first height, so the height is worked out afresh rather than only
    // ever growing.
    QCOMPARE(tree->visualRect(row).height(), wide);
}

void TestListViews::blinkStopsOnKeyPress()
{
    ShownView shown;
    auto table = makeCallTable({{u"Call-1"_s, u"Hans"_s, u"0301"_s, u"030999"_s, {}, 1}});
    shown.view.Refill(*table);
    auto call = singleCall({u"Call-2"_s, u"Neu"_s, u"0309"_s, u"030999"_s, {}, 0});
    TUserAction2 &blink = TUserAction2::Instance();
    // The blink runs before the call arrives, so the new call's mark blinks.
    blink.StartBlink(30);
    shown.view.AddCall(call);
    TCallListHandler *handler = shown.view.handler();
    QVERIFY(blink.Blinking());
    QVERIFY(handler->MarksVisible());
    // The marks blink: both states are seen while the timer runs.
    QTRY_VERIFY(!handler->MarksVisible());
    QTRY_VERIFY(handler->MarksVisible());
    QVERIFY(handler->IsMarked(handler->FindByKey(u"Call-2"_s)));

    // Any key press, even Shift alone, stops the blink, hides the marks and clears the new call's
    // mark; the short wait shows nothing turns them back on.
    QTest::keyClick(handler->tree(), Qt::Key_Shift);
    QVERIFY(!blink.Blinking());
    QVERIFY(!handler->MarksVisible());
    QVERIFY(!handler->IsMarked(handler->FindByKey(u"Call-2"_s)));
    QTest::qWait(100);
    QVERIFY(!handler->MarksVisible());

    // A mouse press anywhere does the same.
    blink.StartBlink(30);
    // Starting the blink again shows the marks at once, and a mouse press on the view stops it
    // just as a key does.
    QVERIFY(handler->MarksVisible());
    QTest::mouseClick(&shown.view, Qt::LeftButton);
    QVERIFY(!blink.Blinking());
    QVERIFY(!handler->MarksVisible());
}

void TestListViews::icons()
{
    // Each icon must be 16×16 in device-independent pixels with more than 20 and fewer than 256
    // mostly opaque pixels, so it is neither empty nor a filled square.
    const auto check = [](const QList<QPixmap> &icons, int count) {
        QCOMPARE(icons.size(), count);
        for (const QPixmap &icon : icons) {
            QCOMPARE(icon.deviceIndependentSize().toSize(), QSize(16, 16));
            const QImage image = icon.toImage();
            int opaque = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    opaque += qAlpha(image.pixel(x, y)) > 128;
            QVERIFY2(opaque > 20 && opaque < 256, qPrintable(QString::number(opaque)));
        }
        // No two icons of a list look the same.
        for (int i = 0; i < icons.size(); ++i)
            for (int j = i + 1; j < icons.size(); ++j)
                QVERIFY(icons.at(i).toImage() != icons.at(j).toImage());
    };
    // Seven icons for incoming rows and eight for outgoing ones.
    check(IncomingIcons(), 7);
    check(OutgoingIcons(), 8);
}

// Outgoing window ---------------------------------------------------------------------------------

void TestListViews::outgoingWindow()
{
    QWidget main;
    // The main window stands at x 900, 410 pixels wide, leaving room on its left.
    main.setGeometry(900, 100, 410, 300);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    int reloads = 0;
    QWidget *reloadedFor = nullptr;
    auto table = std::shared_ptr<TVirtualDataSet>(makeOutgoingTable({
        {u"3"_s, u"0301"_s, u"030999"_s, u"SIP: 030999"_s, u"Hans"_s, u"0:05"_s, 1},
    }));
    // ShowOutgoingCalls takes the owner, the table, a reload callback and an activation callback,
    // and returns the single window.
    TViewOutCalls *view = TViewOutCalls::ShowOutgoingCalls(&main, table,
                                                           [&](QWidget *form, int kind) {
                                                               ++reloads;
                                                               reloadedFor = form;
                                                               QCOMPARE(kind, 0);
                                                           },
                                                           {});
    QVERIFY(view);
    QCOMPARE(view->windowTitle(), u"Fritz!Box ausgehende Rufe"_s);
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // The window is 287 wide, as tall as the main window and placed to its left.
    QCOMPARE(view->width(), 287);
    QCOMPARE(view->height(), main.height());
    QVERIFY(view->frameGeometry().right() < main.frameGeometry().left() + 2);
    TCallListHandler *handler = view->handler();
    QCOMPARE(handler->TopLevelRow(0)->data().Caption,
             u"<font color=\"clred\"><b>Heute keine ausgehenden Anrufe</b></Font>"_s);
    // Yesterday's count uses the outgoing wording.
    const TTreeNode *yesterday = handler->TopLevelRow(1);
    QCOMPARE(handler->GetDisplayText(yesterday, yesterday->data().Caption),
             kGestern + u" </b>[<b>Ein ausgehender Anruf</b>]"_s);

    // One window: a second call refills the same one.
    auto two = std::shared_ptr<TVirtualDataSet>(makeOutgoingTable({
        {u"3"_s, u"0301"_s, u"030999"_s, u"SIP"_s, u"Hans"_s, u"0:05"_s, 0},
        {u"3"_s, u"0302"_s, u"030999"_s, u"SIP"_s, u"Otto"_s, u"0:07"_s, 0, QTime(11, 0)},
    }));
    // Both reload callbacks count into the same variable, so the totals below hold whichever
    // callback the window keeps.
    QCOMPARE(TViewOutCalls::ShowOutgoingCalls(&main, two, [&](QWidget *, int) { ++reloads; }, {}),
             view);
    QCOMPARE(handler->TopLevelRow(0)->data().Caption, kHeute);
    QCOMPARE(handler->GetDisplayText(handler->TopLevelRow(0), kHeute),
             kHeute + u" </b>[<b>2 </b>ausgehende Anrufe]"_s);

    // F5 in the tree and Space on the refresh button each ask for one reload.
    QTest::keyClick(handler->tree(), Qt::Key_F5);
    QCOMPARE(reloads, 1);
    QTest::keyClick(view->FlatSpeedButton1, Qt::Key_Space);
    QCOMPARE(reloads, 2);
    Q_UNUSED(reloadedFor);

    // Escape closes and deletes the window, so the guard turns null and Instance returns null.
    QPointer<TViewOutCalls> guard(view);
    QTest::keyClick(handler->tree(), Qt::Key_Escape);
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(TViewOutCalls::Instance(), nullptr);
}

void TestListViews::outgoingUnansweredActivation()
{
    QWidget main;
    main.setGeometry(900, 100, 410, 300);
    QStringList received;
    // As the router lists a missed call: the own line in Called, who rang in Caller.
    auto table = std::shared_ptr<TVirtualDataSet>(makeOutgoingTable({
        {u"2"_s, u"SIP: 4711"_s, u"0301234"_s, QString(), u"Hans"_s, u"0:00"_s, 0},
    }));
    TViewOutCalls *view = TViewOutCalls::ShowOutgoingCalls(
        &main, table, {},
        [&](const QString &number, const QString &text) { received << number << text; });
    TCallListHandler *handler = view->handler();
    handler->SelectByKey(u"1"_s);
    QVERIFY(handler->SelectedNodeData()->Caption.contains(u"[Keiner abgenommen]"_s));
    // Return activates the selected row, handing on the Caller number and the plain row text.
    QTest::keyClick(handler->tree(), Qt::Key_Return);
    QCOMPARE(received.value(0), u"0301234"_s);
    QVERIFY(received.value(1).contains(u"SIP: 4711 von 0301234 Hans [Keiner abgenommen]"_s));
}

void TestListViews::outgoingFilterField()
{
    QWidget main;
    main.setGeometry(900, 100, 410, 300);
    auto table = std::shared_ptr<TVirtualDataSet>(makeOutgoingTable({
        {u"3"_s, u"0301"_s, u"030999"_s, u"SIP"_s, u"Hans"_s, u"0:05"_s, 0},
        {u"3"_s, u"0302"_s, u"030999"_s, u"SIP"_s, u"Otto"_s, u"0:07"_s, 0, QTime(11, 0)},
    }));
    TViewOutCalls *view = TViewOutCalls::ShowOutgoingCalls(&main, table, {}, {});
    TCallListHandler *handler = view->handler();
    // Typing in EDNUM filters with each key that arrives.
    QTest::keyClicks(view->EDNUM, u"otto"_s);
    QCOMPARE(handler->FilterText(), u"otto"_s);
    QCOMPARE(visibleKeys(*handler), (QStringList{u"Heute"_s, u"2"_s}));
    QTest::keyClick(view->EDNUM, Qt::Key_Backspace);
    QCOMPARE(handler->FilterText(), u"ott"_s);
    // Escape in the field clears the filter, keeps the text and the window.
    QTest::keyClick(view->EDNUM, Qt::Key_Escape);
    QCOMPARE(handler->FilterText(), QString());
    QCOMPARE(view->EDNUM->text(), u"ott"_s);
    QVERIFY(view->isVisible());
    // Header and both calls are visible again.
    QCOMPARE(handler->VisibleRows().size(), 3);
}

QTEST_MAIN(TestListViews)
#include "tst_list_views.moc"
