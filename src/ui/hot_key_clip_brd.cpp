/*
 * Keeps the program's global hotkey. A key text is stored in a small file in the temporary folder,
 * parsed into a chord and handed to a platform hotkey object. On a press, a platform selection
 * object, made on the first press, reads the marked text and passes it to OnText. StoreKey writes
 * the file and Register reads it back, so the file decides what gets registered.
 */
#include "ui/hot_key_clip_brd.h"

#include "base/error.h"
#include "base/win1252.h"
#include "platform/global_hotkey.h"
#include "settings/data_folder.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// A key file larger than this was not written by the program; it is ignored.
constexpr qint64 kMaxKeyFileBytes = 100;

bool onX11()
{
    // "xcb" is Qt's platform name for X11; both platform objects are made with this flag.
    return QGuiApplication::platformName() == u"xcb";
}

} // namespace

THotKeyClipBrd::THotKeyClipBrd(QObject *owner)
    : QObject(owner)
    , m_hotkey(platform::createGlobalHotkey(onX11()))
{
    connect(m_hotkey.get(), &platform::IGlobalHotkey::pressed, this, &THotKeyClipBrd::onPressed);
}

THotKeyClipBrd::~THotKeyClipBrd()
{
    Unregister();
}

QStringList THotKeyClipBrd::KeyTexts()
{
    // One entry plus four prefixes times F2 to F10 plus "Strg+Space" gives 38 texts.
    QStringList texts{u"Kein Key"_s};
    for (const QString &prefix : {u"F"_s, u"Strg+F"_s, u"Shift+F"_s, u"Alt+F"_s}) {
        for (int number = 2; number <= 10; ++number)
            texts.append(prefix + QString::number(number));
    }
    texts.append(u"Strg+Space"_s);
    return texts;
}

QString THotKeyClipBrd::KeyFile()
{
    return TempFolder() + u"ghotkey.file"_s;
}

QString THotKeyClipBrd::StoredKey()
{
    try {
        QFile file(KeyFile());
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxKeyFileBytes)
            return {};
        // Read one byte more than allowed: the file may have grown since its size was asked.
        const QByteArray bytes = file.read(kMaxKeyFileBytes + 1);
        if (bytes.size() > kMaxKeyFileBytes)
            return {};
        // The file is decoded as Windows-1252, the code page StoreKey writes it in.
        return fromWindows1252(bytes);
    } catch (const Error &) {
        // No temporary folder of our own: no key.
        return {};
    }
}

void THotKeyClipBrd::StoreKey(const QString &text)
{
    if (text.isEmpty())
        return;
    const QString path = KeyFile();
    // QSaveFile replaces the file only on commit, so a failed write leaves the earlier key file in
    // place.
    QSaveFile file(path);
    const QByteArray bytes = toWindows1252(text);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(u"Der Hotkey konnte nicht in "_s + QDir::toNativeSeparators(path) +
                    u" gespeichert werden: "_s + file.errorString());
    // Register reads the file back, so a text that does not parse leaves the component
    // unregistered.
    Register();
}

THotKeyChord THotKeyClipBrd::ParseKey(const QString &text)
{
    THotKeyChord chord;
    if (text.startsWith(u"Strg+"))
        chord.Modifiers = Qt::ControlModifier;
    else if (text.startsWith(u"Alt+"))
        chord.Modifiers = Qt::AltModifier;
    else if (text.startsWith(u"Shift+"))
        chord.Modifiers = Qt::ShiftModifier;

    const QChar last = text.isEmpty() ? QChar() : text.back();
    // "Shift+F7" ends in '7', which gives Key_F1 + 6, that is F7. "Strg+F10" ends in '0' and gives
    // F10. "Kein Key" ends in 'y' and throws.
    if (last >= u'1' && last <= u'9')
        chord.Key = Qt::Key(Qt::Key_F1 + (last.unicode() - u'1'));
    else if (last == u'0')
        chord.Key = Qt::Key_F10;
    else if (text == u"Strg+Space")
        chord.Key = Qt::Key_Space;
    else
        throw Error(text + u" invalid"_s);
    return chord;
}

void THotKeyClipBrd::Register()
{
    // Unregistering first releases an earlier key even when the new one is missing or does not
    // parse.
    Unregister();
    const QString stored = StoredKey();
    if (stored.isEmpty())
        return;
    try {
        m_chord = ParseKey(stored);
    } catch (const Error &) {
        return;
    }
    // Whether the desktop took the key is not the user's concern here: a key another program
    // holds simply does not reach us.
    m_hotkey->grab(m_chord.Key, m_chord.Modifiers);
    m_registered = true;
}

void THotKeyClipBrd::Unregister()
{
    m_hotkey->release();
    m_chord = {};
    m_registered = false;
}

bool THotKeyClipBrd::Grabbed() const
{
    return m_hotkey->isGrabbed();
}

void THotKeyClipBrd::onPressed()
{
    if (!OnText)
        return;
    if (!m_selection) {
        // The selection object is kept, so its handler is connected only once.
        m_selection = platform::createPrimarySelection(onX11());
        connect(m_selection.get(), &platform::IPrimarySelection::textRead, this,
                [this](const QString &text) {
                    if (OnText)
                        OnText(text);
                });
    }
    // The text arrives later through textRead, where OnText is checked again before it is called.
    m_selection->read();
}

} // namespace telquist
