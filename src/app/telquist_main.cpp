// telquist: the desktop program. One instance per user; a later start hands its first argument
// (a number to dial) to the running one and ends without showing anything.
//
// `telquist --dial-selection` takes the text marked in any program (X11's PRIMARY selection) in
// place of that argument: for desktops where the user binds a shortcut of their own to it. When no
// instance runs, the program starts with the text in its number field.

#include "core/telquist_core.h"
#include "platform/global_hotkey.h"
#include "platform/interruption.h"
#include "platform/scripted_telephony.h"
#include "platform/single_instance.h"
#include "settings/data_folder.h"
#include "ui/application_setup.h"
#include "ui/hot_key_clip_brd.h"
#include "ui/main_window.h"
#include "ui/setup_fritzbox_frm.h"
#include "ui/setup_tapi3_frm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The text of the single-instance lock, exactly as the program has always named it.
const QString kMutexName = u"[5E3B9A71-0C4D-4F2A-9B6E-71D2C8A4F039"_s;

// The window takes no more of a text from outside; the hand-over has room for far more.
constexpr qsizetype kMaxSelection = 1000;

// The marked text for --dial-selection, read before the window's application exists (it needs
// no window and works where the toolkit would show its windows elsewhere). Nothing when no X11
// display can be reached.
std::optional<QString> markedText(int &argc, char **argv)
{
    QCoreApplication reader(argc, argv);
    std::optional<QString> text = telquist::platform::readPrimarySelection();
    if (text)
        text = text->left(kMaxSelection);
    return text;
}

// Calls `painted` once the first update request after `armed` was set has been handled.
class FirstFrame final : public QObject
{
public:
    bool armed = false;
    std::function<void()> painted;

    bool eventFilter(QObject * /*watched*/, QEvent *event) override
    {
        if (armed && event->type() == QEvent::UpdateRequest) {
            armed = false;
            QTimer::singleShot(0, this, painted);
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    const bool dialSelection = argc > 1 && std::strcmp(argv[1], "--dial-selection") == 0;
    std::optional<QString> selection;
    if (dialSelection) {
        selection = markedText(argc, argv);
        if (!selection) {
            std::fputs(
                "Telquist: Der markierte Text lässt sich nur auf einem X11-Bildschirm lesen, "
                "und DISPLAY nennt keinen erreichbaren.\n",
                stderr);
            return 2;
        }
    }
    QApplication app(argc, argv);
    telquist::PrepareApplication(app);
    QApplication::setApplicationVersion(QStringLiteral(TELQUIST_VERSION));

    const QStringList arguments = QApplication::arguments();
    const QString first = dialSelection ? *selection : arguments.value(1);

    // Tests and demo runs beside a running program use a lock of their own.
    const QString mutexName = qEnvironmentVariableIsEmpty("TELQUIST_INSTANCE_NAME")
                                  ? kMutexName
                                  : qEnvironmentVariable("TELQUIST_INSTANCE_NAME");
    const auto instance = telquist::platform::createSingleInstance(mutexName);
    if (!instance->isPrimary()) {
        if (!instance->sendToPrimary(first)) {
            std::fputs("Telquist läuft schon, antwortet aber nicht.\n", stderr);
            return 1;
        }
        return 0;
    }

    // The core outlives the window; its destructor tears the program down in a safe order.
    telquist::TelquistCore::Options options;
    options.RouterSetupProc = &telquist::ShowFritzBoxSetup;
    options.LineSetupProc = &telquist::ShowTAPI3Setup;
    // For demos and tests: the line slots' lines and calls come from a control file instead of
    // the telephony service. Only ever when asked for; a file that cannot be read ends here.
    if (!qEnvironmentVariableIsEmpty("TELQUIST_LINES_SCRIPT")) {
        QString error;
        auto scripted = std::make_shared<std::unique_ptr<telquist::platform::ScriptedTelephony>>(
            telquist::platform::ScriptedTelephony::fromControlFile(
                qEnvironmentVariable("TELQUIST_LINES_SCRIPT"), error));
        if (!*scripted) {
            std::fprintf(stderr, "Telquist: %s\n", error.toUtf8().constData());
            return 1;
        }
        // The core asks once, at its start.
        options.Lines = [scripted]() -> std::unique_ptr<telquist::platform::ITelephonyApi> {
            return std::move(*scripted);
        };
    }
    telquist::TelquistCore core(telquist::DataFolder(), options);
    telquist::TTelquistMainForm form(core);
    form.setCommandLineNumber(first);
    // The window closes for good only through "Telquist beenden"; its close button puts it away.
    QObject::connect(&form, &telquist::TTelquistMainForm::ended, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(instance.get(), &telquist::platform::ISingleInstance::textReceived, &form,
                     &telquist::TTelquistMainForm::TextFromOutside);

    // For tests that drive the program from outside: every change of the number field as a line.
    if (!qEnvironmentVariableIsEmpty("TELQUIST_REPORT_NUMBER")) {
        std::printf("TELQUIST-HOTKEY %d\n", form.hotKey().Grabbed() ? 1 : 0);
        std::fflush(stdout);
        QObject::connect(form.EDNUM, &QLineEdit::textChanged, &app, [](const QString &text) {
            std::printf("TELQUIST-NUMBER %s\n", text.toUtf8().constData());
            std::fflush(stdout);
        });
    }

    // For the start-time benchmark: report when the list is first filled and when the first
    // frame showing it has been painted, then end. The window paints in answer to an update
    // request; once that request has been handled, the frame is done.
    FirstFrame firstFrame;
    if (!qEnvironmentVariableIsEmpty("TELQUIST_EXIT_AFTER_FILL")) {
        const int lingerMs = qEnvironmentVariableIntValue("TELQUIST_EXIT_AFTER_FILL");
        firstFrame.painted = [&sinceStart, lingerMs] {
            std::printf("TELQUIST-PAINTED %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stdout);
            QTimer::singleShot(lingerMs, qApp, &QCoreApplication::quit);
        };
        app.installEventFilter(&firstFrame);
        QObject::connect(&form, &telquist::TTelquistMainForm::callsShown, &app,
                         [&sinceStart, &form, &firstFrame](int count) {
                             std::printf("TELQUIST-FILLED %d calls %lld ms visible %d\n", count,
                                         static_cast<long long>(sinceStart.elapsed()),
                                         form.isVisible() ? 1 : 0);
                             std::fflush(stdout);
                             firstFrame.armed = true;
                         });
    }
    // The session's end (or Ctrl+C in a terminal) ends the program in order: the core waits for
    // running jobs and the single-instance endpoint is removed.
    const auto interruption = telquist::platform::watchInterruption();
    QObject::connect(interruption.get(), &telquist::platform::IInterruption::interrupted, &app,
                     &QCoreApplication::quit);
    form.show();
    return app.exec();
}
