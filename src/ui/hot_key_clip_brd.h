#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace telquist {

namespace platform {
class IGlobalHotkey;
class IPrimarySelection;
} // namespace platform

/// A key text of the hotkey list taken apart: the modifier it starts with and the key.
struct THotKeyChord
{
    Qt::KeyboardModifiers Modifiers;
    Qt::Key Key = Qt::Key_unknown;

    friend bool operator==(const THotKeyChord &, const THotKeyChord &) = default;
};

/// The program's global hotkey: the user picks a key text ("Strg+F5"), which is kept in
/// "ghotkey.file" in the temporary folder; while it is registered, pressing that key anywhere on
/// the desktop reads the text marked in any program and hands it to `OnText`.
///
/// Where the desktop has no global keys (no X11 display) registering parses and keeps the key
/// but nothing is ever pressed; no message is shown. Several components may exist (the main
/// window's, the hotkey dialog's); the desktop gives a key to one of them only.
/// User-interface thread.
class THotKeyClipBrd : public QObject
{
    Q_OBJECT
public:
    /// Starts unregistered.
    explicit THotKeyClipBrd(QObject *owner = nullptr);
    /// Unregisters.
    ~THotKeyClipBrd() override;

    /// The 38 key texts in the order the dialog lists them: "Kein Key", F2 … F10, Strg+F2 …,
    /// Shift+F2 …, Alt+F2 … Alt+F10, "Strg+Space".
    static QStringList KeyTexts();
    /// The stored key text; empty when the file is missing, unreadable or larger than 100 bytes.
    static QString StoredKey();
    /// The file the key text is kept in (below the temporary folder, which is created).
    static QString KeyFile();
    /// Stores `text` (its bytes, no line end) in place of the stored key and registers it. An
    /// empty text is ignored. Raises Error (German) when the file cannot be written; then
    /// nothing is registered anew.
    void StoreKey(const QString &text);
    /// Takes a key text apart. Only the leading modifier counts ("Alt+Strg+F3" is F3 with Alt);
    /// a last digit 1 to 9 is F1 … F9, 0 is F10; otherwise only exactly "Strg+Space" is a key.
    /// Raises Error(text + " invalid") for anything else ("Kein Key" among them).
    static THotKeyChord ParseKey(const QString &text);

    /// Unregisters, then registers the stored key when it parses; a key that does not parse
    /// leaves the component unregistered, silently.
    void Register();
    /// Lets the key go; nothing happens when none is registered.
    void Unregister();
    /// A stored key parsed and was handed to the desktop (whether the desktop took it or not).
    bool Registered() const { return m_registered; }
    /// The registered key (Key_unknown when none is).
    THotKeyChord Chord() const { return m_chord; }
    /// The desktop holds the key for this component: a press reaches it.
    bool Grabbed() const;

    /// Receives the marked text after a press (possibly empty). Without it a press reads nothing.
    std::function<void(const QString &text)> OnText;

private:
    void onPressed();

    std::unique_ptr<platform::IGlobalHotkey> m_hotkey;
    std::unique_ptr<platform::IPrimarySelection> m_selection;
    THotKeyChord m_chord;
    bool m_registered = false;
};

} // namespace telquist
