#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace telquist::platform {

/// One key combination held for the whole desktop: pressing it anywhere reaches this program,
/// whichever window has the focus.
///
/// Where the desktop offers no such keys (no X11 display, an offscreen or Wayland session) the
/// object exists but is not available: every grab fails quietly and nothing is ever pressed.
/// Lives on the thread that created it (the user-interface thread); `pressed` is emitted there.
class IGlobalHotkey : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~IGlobalHotkey() override = default;

    /// True when a desktop that offers global keys was reached.
    virtual bool isAvailable() const = 0;
    /// Holds `key` (Qt::Key_F1 … Qt::Key_F35 or Qt::Key_Space) with exactly `modifiers`
    /// (any of Shift, Control and Alt) in place of the combination held before. Caps Lock and
    /// Num Lock do not matter: the key fires with either of them on. False, and nothing held,
    /// when the desktop is not available, the key is not on the keyboard or another program
    /// holds the combination already.
    virtual bool grab(Qt::Key key, Qt::KeyboardModifiers modifiers) = 0;
    /// Lets the held combination go; nothing happens when none is held.
    virtual void release() = 0;
    virtual bool isGrabbed() const = 0;

Q_SIGNALS:
    /// The held combination was pressed (once per press; a held-down key repeats it).
    void pressed();
};

/// A global key on the X11 display of $DISPLAY when `useX11` is true (the program's windows are
/// on X11), else one that is never available. Says nothing when the display cannot be reached.
std::unique_ptr<IGlobalHotkey> createGlobalHotkey(bool useX11, QObject *parent = nullptr);

/// The text the user marked last in any program (X11's PRIMARY selection), read without
/// simulating keystrokes.
///
/// The program that owns the selection is asked for it and answers through the display, so a
/// read never blocks: `textRead` follows every `read` once, on this object's thread, within
/// `kTimeoutMs`. Lives on the thread that created it.
class IPrimarySelection : public QObject
{
    Q_OBJECT
public:
    /// At most this much of a selection is taken (UTF-8 bytes); the rest is left out.
    static constexpr int kMaxBytes = 64 * 1024;
    /// A selection owner that has not answered by then is given up.
    static constexpr int kTimeoutMs = 2000;

    using QObject::QObject;
    ~IPrimarySelection() override = default;

    /// True when a desktop with a selection was reached.
    virtual bool isAvailable() const = 0;
    /// Asks for the selection's text. A call while an earlier one is still waiting joins it:
    /// both are answered by the same `textRead`.
    virtual void read() = 0;

Q_SIGNALS:
    /// The selection's text; empty when nothing is marked, the owner offers no text, the text
    /// comes only in pieces (far beyond kMaxBytes), the owner did not answer in time, or the
    /// desktop is not available.
    void textRead(const QString &text);
};

/// The selection of the X11 display of $DISPLAY when `useX11` is true, else one that is never
/// available. Says nothing when the display cannot be reached.
std::unique_ptr<IPrimarySelection> createPrimarySelection(bool useX11, QObject *parent = nullptr);

/// For the command line: reads the X11 selection of $DISPLAY and waits for it in a local event
/// loop (a QCoreApplication must exist). std::nullopt when no X11 display can be reached.
std::optional<QString> readPrimarySelection();

} // namespace telquist::platform
