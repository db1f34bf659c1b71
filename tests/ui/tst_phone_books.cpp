/*
 * Tests the phone-book window against books written straight into a fresh temporary data folder.
 * Each test writes a table with writeBooks, opens the window through open() and compares the tree
 * with what the user would read, using visibleRows, or acts on one row found with rowNamed. init
 * gives every test its own folder and collects the window's messages in m_messages. The activation
 * callback records number and name pairs in m_activated. cleanup closes the single window instance
 * and waits until it is gone, so the next test builds a new one.
 */
#include "identification/box_adress_import.h"
#include "tables/virtual_data_set.h"
#include "ui/html_text.h"
#include "ui/phone_books.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using namespace Qt::StringLiterals;
using namespace telquist;

namespace {

// One entry as it is written: the name and its numbers in the given order, empty strings included.
struct Contact
{
    QString name;
    QStringList numbers;
};

/// Writes the router phone-book table of a data folder as the phone-book import leaves it.
bool writeBooks(const QString &dataPath, const QList<Contact> &contacts)
{
    // The table files go into the Setup subfolder; if it can't be created, false makes the
    // caller's QVERIFY stop the test.
    if (!QDir().mkpath(dataPath + u"Setup"_s))
        return false;
    TVirtualDataSet table;
    table.OpenStructureText(PhoneBookStructure());
    // IDs count up from 1 in the order of the contacts list.
    int id = 1;
    for (const Contact &contact : contacts) {
        table.Append();
        table.FieldByName(u"ID").setAsInteger(id++);
        table.FieldByName(u"Name").setAsString(contact.name);
        // All numbers go into one field joined by CRLF, e.g. {"0402", ""} is stored as "0402\r\n".
        table.FieldByName(u"Numbers").setAsString(contact.numbers.join(u"\r\n"_s));
        table.Post();
    }
    // Both the structure file and the data file must be written; if the structure save fails, &&
    // skips the data save.
    return table.SaveStructureFile(dataPath + u"Setup/fritzbookadress.struct"_s) &&
           table.SaveDataFile(dataPath + u"Setup/fritzbookadress.file"_s);
}

/// The visible rows as the user reads them, two blanks of indent per level.
QStringList visibleRows(const TPhoneBooksHandler &handler)
{
    QStringList rows;
    for (const TTreeNode *node : handler.VisibleRows()) {
        int depth = 0;
        // Every ancestor except the topmost one is counted, so a row whose parent has no parent
        // gets depth 0; in the expected rows, letters sit at 0, names at 1 and numbers at 2.
        for (const TTreeNode *up = node->parent(); up && up->parent(); up = up->parent())
            ++depth;
        // Depth 2 gives four leading blanks. The display text goes through HtmlToPlain, so any
        // tags the handler adds don't show in the compared text.
        rows << QString(depth * 2, u' ') +
                    HtmlToPlain(handler.GetDisplayText(node, node->data().Caption));
    }
    return rows;
}

// Searches every row in tree order, not only the visible ones, and compares the plain caption
// without the display additions such as "[Ein Name]". A letter row is therefore found as "A".
// Returns the first match, or null if none matches; callers use the result without checking it.
TTreeNode *rowNamed(const TPhoneBooksHandler &handler, const QString &text)
{
    for (TTreeNode *node : handler.RowsInTreeOrder()) {
        if (HtmlToPlain(node->data().Caption) == text)
            return node;
    }
    return nullptr;
}

} // namespace

class TestPhoneBooks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void rows_data();
    void rows();
    void activation();
    void filterShowsTheEntryOfANumber();
    void dragOfANumberRow();
    void neverRead();

private:
    /// Opens the window on the data folder and waits until it has read it.
    TViewBooks *open();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_data;
    QStringList m_messages;
    QList<QPair<QString, QString>> m_activated;
};

void TestPhoneBooks::init()
{
    // A new folder for each test; replacing the unique_ptr deletes the previous folder, so no
    // books carry over from one test to the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_data = m_dir->path() + u'/';
    m_messages.clear();
    m_activated.clear();
    // The hook captures this, so cleanup resets it to null before the test object can go away.
    TViewBooks::messageHook = [this](const QString &text) { m_messages << text; };
}

void TestPhoneBooks::cleanup()
{
    // The window is a single instance. Closing it and polling until Instance() is null makes the
    // next open() build a new window.
    if (TViewBooks *view = TViewBooks::Instance())
        view->close();
    QTRY_VERIFY(!TViewBooks::Instance());
    TViewBooks::messageHook = nullptr;
}

TViewBooks *TestPhoneBooks::open()
{
    // A window that already exists is already exposed; only a new one must be waited for.
    const bool first = !TViewBooks::Instance();
    TViewBooks *view = TViewBooks::ShowPhoneBooks(
        nullptr, m_data, [this](const QString &number, const QString &name) {
            m_activated.append({number, name});
        });
    // The spy is attached only after ShowPhoneBooks returns, so loaded must be emitted later from
    // the event loop to be counted.
    QSignalSpy loaded(view, &TViewBooks::loaded);
    // Returns null if loading takes more than 5 s or a new window never gets exposed; the tests
    // then fail on QVERIFY(view).
    if (!loaded.wait(5000) || (first && !QTest::qWaitForWindowExposed(view)))
        return nullptr;
    return view;
}

void TestPhoneBooks::rows_data()
{
    QTest::addColumn<QList<Contact>>("contacts");
    QTest::addColumn<QStringList>("expected");

    // One letter row, one entry and three numbers; every level is expanded, so all five rows are
    // visible.
    QTest::newRow("three numbers under one entry, all expanded")
        << QList<Contact>{{u"Anna Schäfer"_s, {u"0221987654"_s, u"017212345678"_s, u"**9"_s}}}
        << QStringList{u"A [Ein Name]"_s, u"  Anna Schäfer"_s, u"    0221987654"_s,
                       u"    017212345678"_s, u"    **9"_s};
    // Letter rows keep the case of the name, so "anna" gets its own "a" group, which comes before
    // "A".
    QTest::newRow("anna and Anton under a and A")
        << QList<Contact>{{u"Anton"_s, {u"0301"_s}}, {u"anna"_s, {u"0302"_s}}}
        << QStringList{u"a [Ein Name]"_s, u"  anna"_s,  u"    0302"_s,
                       u"A [Ein Name]"_s, u"  Anton"_s, u"    0301"_s};
    // The letter row counts its entries ("3 Namen"). Bäckerei has no numbers but still gets a row,
    // and Berta's empty number gets no row.
    QTest::newRow("letters and entries in name order, counted")
        << QList<Contact>{{u"Zahnarzt Lenz"_s, {u"0403"_s}},
                          {u"Bruno"_s, {u"0401"_s}},
                          {u"Bäckerei"_s, {}},
                          {u"Berta"_s, {u"0402"_s, u""_s}}}
        // In German order, without regard to case: "Bäckerei" before "Berta".
        << QStringList{u"B [3 Namen]"_s,  u"  Bäckerei"_s,      u"  Berta"_s,
                       u"    0402"_s,     u"  Bruno"_s,         u"    0401"_s,
                       u"Z [Ein Name]"_s, u"  Zahnarzt Lenz"_s, u"    0403"_s};
    // Kept as markup, "<i>" would vanish from the plain text; escaped, only its "&lt;" goes.
    QTest::newRow("a name that looks like markup stays text")
        << QList<Contact>{{u"<i>Eva</i>"_s, {u"0501"_s}}}
        << QStringList{u"[Ein Name]"_s, u"  i&gt;Eva/i&gt;"_s, u"    0501"_s};
}

void TestPhoneBooks::rows()
{
    QFETCH(QList<Contact>, contacts);
    QFETCH(QStringList, expected);
    QVERIFY(writeBooks(m_data, contacts));
    TViewBooks *view = open();
    QVERIFY(view);
    QCOMPARE(view->windowTitle(), u"Fritz!Box Telefonbücher"_s);
    QCOMPARE(visibleRows(*view->handler()), expected);
    QVERIFY(m_messages.isEmpty());
}

void TestPhoneBooks::activation()
{
    QVERIFY(writeBooks(m_data, {{u"Anna Schäfer"_s, {u"0221987654"_s, u"017212345678"_s}}}));
    TViewBooks *view = open();
    QVERIFY(view);
    TPhoneBooksHandler *handler = view->handler();
    // Return on the letter row or on the name row does nothing; only a number row activates, as
    // the next steps show.
    for (const QString &row : {u"A"_s, u"Anna Schäfer"_s}) {
        handler->SelectNode(rowNamed(*handler, row));
        QTest::keyClick(handler->tree(), Qt::Key_Return);
    }
    QVERIFY(m_activated.isEmpty());
    // Activating a number row passes the number and the name of its entry to the callback.
    handler->SelectNode(rowNamed(*handler, u"017212345678"_s));
    QTest::keyClick(handler->tree(), Qt::Key_Return);
    QCOMPARE(m_activated, (QList<QPair<QString, QString>>{{u"017212345678"_s, u"Anna Schäfer"_s}}));
    // Escape closes the window.
    QTest::keyClick(handler->tree(), Qt::Key_Escape);
    QTRY_VERIFY(!TViewBooks::Instance());
}

void TestPhoneBooks::filterShowsTheEntryOfANumber()
{
    QVERIFY(writeBooks(m_data, {{u"Anna Schäfer"_s, {u"0221987654"_s, u"017212345678"_s}},
                                {u"Bernd"_s, {u"0301234"_s}}}));
    TViewBooks *view = open();
    QVERIFY(view);
    view->EDNUM->setFocus();
    // With "01721" typed, only the entry holding a matching number stays, and only that number
    // under it; Bernd and 0221987654 are hidden.
    QTest::keyClicks(view->EDNUM, u"01721"_s);
    QCOMPARE(visibleRows(*view->handler()),
             QStringList({u"A [Ein Name]"_s, u"  Anna Schäfer"_s, u"    017212345678"_s}));
    // Escape in the field clears the filter and keeps the window and the text.
    QTest::keyClick(view->EDNUM, Qt::Key_Escape);
    QCOMPARE(view->EDNUM->text(), u"01721"_s);
    // 7 rows = A, Anna Schäfer, her two numbers, B, Bernd and his number, all shown again once the
    // filter is cleared.
    QCOMPARE(visibleRows(*view->handler()).size(), 7);
    QVERIFY(TViewBooks::Instance());
}

void TestPhoneBooks::dragOfANumberRow()
{
    QVERIFY(writeBooks(m_data, {{u"Anna Schäfer"_s, {u"+49 221 987654"_s}}}));
    TViewBooks *view = open();
    QVERIFY(view);
    TPhoneBooksHandler *handler = view->handler();
    TTreeNode *number = rowNamed(*handler, u"+49 221 987654"_s);
    handler->SelectNode(number);
    QString plain;
    QString html;
    // For a number row, the plain text is the number as written and the HTML is the entry's name
    // in a coloured font. For the name row, both stay empty.
    handler->GetDragContent(number->data(), plain, html);
    QCOMPARE(plain, u"+49 221 987654"_s);
    QVERIFY(html.startsWith(u"<FONT color=\"#0080FF\">"_s));
    QCOMPARE(HtmlToPlain(html), u"Anna Schäfer"_s);
    TTreeNode *entry = rowNamed(*handler, u"Anna Schäfer"_s);
    handler->GetDragContent(entry->data(), plain, html);
    QVERIFY(plain.isEmpty() && html.isEmpty());
}

void TestPhoneBooks::neverRead()
{
    // Without a books file the window still opens and loads, shows one message and an empty tree.
    TViewBooks *view = open();
    QVERIFY(view);
    QCOMPARE(m_messages, QStringList{u"Noch keine Telefonbücher aus der Fritz!Box gelesen"_s});
    QVERIFY(view->handler()->RowsInTreeOrder().isEmpty());
    // Read later: the next show has them.
    QVERIFY(writeBooks(m_data, {{u"Bernd"_s, {u"0301234"_s}}}));
    // A second show reuses the same window and reads the folder again; the message count stays 1,
    // so the message is not repeated.
    QVERIFY(open() == view);
    QCOMPARE(visibleRows(*view->handler()),
             QStringList({u"B [Ein Name]"_s, u"  Bernd"_s, u"    0301234"_s}));
    QCOMPARE(m_messages.size(), 1);
}

QTEST_MAIN(TestPhoneBooks)
#include "tst_phone_books.moc"
