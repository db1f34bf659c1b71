// The mobile dialing dialog against a real web service on 127.0.0.1.

#include "ui/setup_web2.h"
#include "web/web_service.h"

#include "settings/settings_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace telquist;

namespace {

// A port whose next port is free too, as far as the system tells now.
int freePortPair()
{
    // Makes up to 50 tries. Each try binds an ephemeral localhost port and then the port right
    // after it. Both servers close at the end of the iteration, so the pair was free only at the
    // moment of the check. Requiring the first port to be below 65534 keeps the second port at
    // 65534 or less.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        QTcpServer second;
        if (first.listen(QHostAddress::LocalHost, 0) && first.serverPort() < 65534 &&
            second.listen(QHostAddress::LocalHost, first.serverPort() + 1))
            return first.serverPort();
    }
    // A result of 0 means no pair was found, so every caller checks for port > 0.
    return 0;
}

bool answers(int port)
{
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, quint16(port));
    return socket.waitForConnected(1000);
}

} // namespace

class TestSetupWeb2 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void changesApplyAtOnce();
    void portFallsBackToTheDefault_data();
    void portFallsBackToTheDefault();
    void fertigReturnsEscapeKeeps();

private:
    // Created once in initTestCase and shared by every test slot, so the server's running state
    // carries over from one slot to the next.
    test::SettingsSandbox m_sandbox;
    std::unique_ptr<TWebService> m_web;
};

void TestSetupWeb2::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    // The service's data folder lies inside the sandbox, where changesApplyAtOnce later finds
    // DocRoot/index.html.
    m_web = std::make_unique<TWebService>(m_sandbox.path(u"data"_s));
    m_web->setListenAddress(u"127.0.0.1"_s);
}

void TestSetupWeb2::changesApplyAtOnce()
{
    const int port = freePortPair();
    QVERIFY(port > 0);
    TSetupWeb2 dialog(*m_web);
    QCOMPARE(dialog.windowTitle(), u"Telquist einstellen "_s);
    // With enabled set to true, setValues starts the service on the given port at once; the dialog
    // does not need to be accepted first.
    dialog.setValues(port, true);
    QVERIFY(m_web->Running());
    QCOMPARE(m_web->Port(), port);
    QVERIFY(answers(port));
    const QString url = u"http://"_s + dialog.address();
    QVERIFY(dialog.address().endsWith(u":"_s + QString::number(port)));
    QCOMPARE(QApplication::clipboard()->text(), url);
    QVERIFY(dialog.LabelAddress->text().contains(url));
    QVERIFY(test::readBytes(m_sandbox.path(u"data/DocRoot/index.html"_s)).contains("Willkommen"));

    // Another port: the server moves at once.
    const int other = freePortPair();
    QVERIFY(other > 0 && other != port);
    // Editing the port field alone moves the running server: the new port is used right away and
    // the old one stops answering.
    dialog.DCWEBSRVPORT->setText(QString::number(other));
    QCOMPARE(m_web->Port(), other);
    QVERIFY(!answers(port));

    // Unchecking stops it and clears the address, whatever happens to the dialog then.
    dialog.CheckBoxEnabled->setChecked(false);
    QVERIFY(!m_web->Running());
    QVERIFY(dialog.LabelAddress->text().isEmpty());
    QVERIFY(!dialog.LabelHeader->isEnabled());
    dialog.reject();
    QVERIFY(!answers(other));
}

void TestSetupWeb2::portFallsBackToTheDefault_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    // Empty, non-numeric and too-large text all fall back to 49100. 65534 is kept as is, and
    // blanks around a number are ignored.
    QTest::newRow("empty") << QString() << 49100;
    QTest::newRow("letters") << u"abc"_s << 49100;
    QTest::newRow("too large") << u"70000"_s << 49100;
    QTest::newRow("last usable") << u"65534"_s << 65534;
    QTest::newRow("blanks around") << u" 50000 "_s << 50000;
}

void TestSetupWeb2::portFallsBackToTheDefault()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    TSetupWeb2 dialog(*m_web);
    dialog.setValues(1, false);
    dialog.DCWEBSRVPORT->setText(text);
    QCOMPARE(dialog.port(), port);
    QVERIFY(!m_web->Running());
}

void TestSetupWeb2::fertigReturnsEscapeKeeps()
{
    const int port = freePortPair();
    QVERIFY(port > 0);
    // Opens the modal Edit twice: once closed with the OK button and once with Escape.
    for (const bool done : {true, false}) {
        int edited = port;
        bool enabled = false;
        // The zero-delay timer fires only once Edit's modal loop is running, so at that moment the
        // dialog is the active modal widget.
        QTimer::singleShot(0, this, [done] {
            auto *dialog = qobject_cast<TSetupWeb2 *>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->CheckBoxEnabled->setChecked(true);
            if (done)
                dialog->FOK->click();
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
        });
        // Edit returns true only for OK, and only then is enabled written back as true. The port
        // stays the same because the field is left untouched.
        QCOMPARE(TSetupWeb2::Edit(edited, enabled, *m_web), done);
        QCOMPARE(enabled, done);
        QCOMPARE(edited, port);
        // Escape or not, the server keeps what was applied last.
        QVERIFY(m_web->Running());
    }
    // Stops the shared service so it is not left running after this slot.
    m_web->Stop();
}

QTEST_MAIN(TestSetupWeb2)
#include "tst_setup_web2.moc"
