#include "ui/application_setup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QtDebug>

using namespace Qt::StringLiterals;

namespace telquist {

bool PrepareApplication(QApplication &app)
{
    QApplication::setApplicationName(u"Telquist"_s);
    // The window lives on in the notification area when it is put away; a message box closed
    // meanwhile must not end the program. The window says when it has ended.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt's translations of its own texts ("Ja", "Abbrechen", "Ausschneiden" …) come with the
    // system's Qt; the application owns the translator, so it lives as long as the program.
    auto *translator = new QTranslator(&app);
    const QLocale german(QLocale::German, QLocale::Germany);
    if (!translator->load(german, u"qtbase"_s, u"_"_s,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qWarning().noquote() << u"Qts deutsche Übersetzungen (qtbase_de.qm) fehlen; Qts eigene "
                                u"Texte bleiben englisch."_s;
        delete translator;
        return false;
    }
    QApplication::installTranslator(translator);
    return true;
}

} // namespace telquist
