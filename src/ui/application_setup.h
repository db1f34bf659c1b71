#pragma once

class QApplication;

namespace telquist {

/// Prepares the desktop program's application object: its name, Qt's own German texts (standard
/// buttons, context menus, dialogs) whatever the system's language is, and no end of the program
/// when its last window closes (the main window ends it when it has closed for good).
///
/// The program sets no application display name: Qt would append it to every window title
/// ("Bestätigen — Telquist"), and the program's titles are complete as they are. Returns whether
/// Qt's German translations were found (without them Qt's own texts stay English). Call it once,
/// right after the application object exists; user-interface thread.
bool PrepareApplication(QApplication &app);

} // namespace telquist
