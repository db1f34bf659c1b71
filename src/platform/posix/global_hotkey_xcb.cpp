// Global keys and the PRIMARY selection on X11, over a connection of our own to the display.
//
// A connection of its own keeps the key grab and the selection transfer apart from the toolkit's
// event handling, and works in the command line, where no windows are shown. The connection's
// socket is watched by a QSocketNotifier; xcb queues events while it waits for replies, so the
// queue is also emptied after every request that waited.

#include "platform/global_hotkey.h"

#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace telquist::platform {

namespace {

template <typename T>
struct FreeDeleter
{
    void operator()(T *pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

/// One connection to the display of $DISPLAY with its socket watched on this thread.
class XcbConnection
{
public:
    /// Nothing when the display cannot be reached.
    static std::unique_ptr<XcbConnection> open()
    {
        int screenNumber = 0;
        xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return nullptr;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem == 0) {
            xcb_disconnect(connection);
            return nullptr;
        }
        return std::unique_ptr<XcbConnection>(new XcbConnection(connection, screens.data->root));
    }

    ~XcbConnection()
    {
        m_notifier.reset();
        xcb_disconnect(m_connection);
    }

    XcbConnection(const XcbConnection &) = delete;
    XcbConnection &operator=(const XcbConnection &) = delete;

    xcb_connection_t *get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    bool broken() const { return xcb_connection_has_error(m_connection) != 0; }

    /// `handle` sees every event of this connection; `owner` is the object it belongs to.
    void watch(QObject *owner, std::function<void(const xcb_generic_event_t &)> handle)
    {
        m_owner = owner;
        m_handle = std::move(handle);
        m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection),
                                                       QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, owner, [this] { drain(); });
    }

    /// Empties the queue later on this thread (after a request that waited for its reply, the
    /// socket may hold nothing more while the queue still does).
    void drainSoon()
    {
        QPointer<QObject> owner(m_owner);
        QMetaObject::invokeMethod(
            m_owner,
            [this, owner] {
                if (owner)
                    drain();
            },
            Qt::QueuedConnection);
    }

    xcb_atom_t atom(const char *name) const
    {
        const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

private:
    XcbConnection(xcb_connection_t *connection, xcb_window_t root)
        : m_connection(connection)
        , m_root(root)
    {}

    void drain()
    {
        // A handler may end the object that owns this connection (a slot deleting it).
        QPointer<QObject> alive(m_owner);
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            const XcbReply<xcb_generic_event_t> owned(event);
            if (m_handle)
                m_handle(*event);
            if (!alive)
                return;
        }
        // The display went away: the socket would report readable for ever.
        if (broken() && m_notifier)
            m_notifier->setEnabled(false);
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root;
    QObject *m_owner = nullptr;
    std::function<void(const xcb_generic_event_t &)> m_handle;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

int eventType(const xcb_generic_event_t &event)
{
    return event.response_type & 0x7f;
}

xcb_keysym_t keysymOf(Qt::Key key)
{
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + xcb_keysym_t(key - Qt::Key_F1);
    if (key == Qt::Key_Space)
        return XK_space;
    return XCB_NO_SYMBOL;
}

// The first key of the keyboard that carries `symbol`; 0 when none does.
xcb_keycode_t keycodeOf(xcb_connection_t *connection, xcb_keysym_t symbol)
{
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
    if (!symbols)
        return 0;
    xcb_keycode_t code = 0;
    if (xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, symbol)) {
        code = codes[0] == XCB_NO_SYMBOL ? 0 : codes[0];
        std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    return code;
}

// The modifier bit that Num Lock sets on this keyboard (Mod2 on most); 0 when it has none.
uint16_t numLockMask(xcb_connection_t *connection)
{
    const xcb_keycode_t numLock = keycodeOf(connection, XK_Num_Lock);
    if (numLock == 0)
        return 0;
    const XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!mapping)
        return 0;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            if (codes[modifier * perModifier + i] == numLock)
                return uint16_t(1u << modifier);
        }
    }
    return 0;
}

class XcbGlobalHotkey final : public IGlobalHotkey
{
public:
    XcbGlobalHotkey(std::unique_ptr<XcbConnection> connection, QObject *parent)
        : IGlobalHotkey(parent)
        , m_x(std::move(connection))
    {
        if (m_x)
            m_x->watch(this, [this](const xcb_generic_event_t &event) { handle(event); });
    }

    ~XcbGlobalHotkey() override { release(); }

    bool isAvailable() const override { return m_x && !m_x->broken(); }
    bool isGrabbed() const override { return m_code != 0; }

    bool grab(Qt::Key key, Qt::KeyboardModifiers modifiers) override
    {
        release();
        if (!isAvailable())
            return false;
        if (modifiers & ~(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))
            return false;
        const xcb_keysym_t symbol = keysymOf(key);
        if (symbol == XCB_NO_SYMBOL)
            return false;
        xcb_connection_t *c = m_x->get();
        const xcb_keycode_t code = keycodeOf(c, symbol);
        if (code == 0)
            return false;
        uint16_t mask = 0;
        if (modifiers & Qt::ShiftModifier)
            mask |= XCB_MOD_MASK_SHIFT;
        if (modifiers & Qt::ControlModifier)
            mask |= XCB_MOD_MASK_CONTROL;
        if (modifiers & Qt::AltModifier)
            mask |= XCB_MOD_MASK_1;

        // The server matches the modifier state exactly: with Caps Lock or Num Lock on, only a
        // grab that includes their bits fires.
        const uint16_t numLock = numLockMask(c);
        std::vector<uint16_t> variants = {mask, uint16_t(mask | XCB_MOD_MASK_LOCK)};
        if (numLock != 0) {
            variants.push_back(uint16_t(mask | numLock));
            variants.push_back(uint16_t(mask | numLock | XCB_MOD_MASK_LOCK));
        }
        std::vector<xcb_void_cookie_t> cookies;
        for (const uint16_t variant : variants)
            cookies.push_back(xcb_grab_key_checked(c, 1, m_x->root(), variant, code,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool refused = false;
        for (const xcb_void_cookie_t cookie : cookies) {
            if (const XcbReply<xcb_generic_error_t> error{xcb_request_check(c, cookie)})
                refused = true;
        }
        if (refused) {
            // Another program holds the combination; give back what was taken of it.
            for (const uint16_t variant : variants)
                xcb_ungrab_key(c, code, m_x->root(), variant);
            xcb_flush(c);
            m_x->drainSoon();
            return false;
        }
        m_code = code;
        m_mask = mask;
        m_variants = std::move(variants);
        m_x->drainSoon();
        return true;
    }

    void release() override
    {
        if (m_code == 0 || !m_x)
            return;
        for (const uint16_t variant : m_variants)
            xcb_ungrab_key(m_x->get(), m_code, m_x->root(), variant);
        xcb_flush(m_x->get());
        m_code = 0;
        m_mask = 0;
        m_variants.clear();
    }

private:
    void handle(const xcb_generic_event_t &event)
    {
        if (eventType(event) != XCB_KEY_PRESS || m_code == 0)
            return;
        const auto &press = reinterpret_cast<const xcb_key_press_event_t &>(event);
        constexpr uint16_t kCounted = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
        if (press.detail == m_code && (press.state & kCounted) == m_mask)
            Q_EMIT pressed();
    }

    std::unique_ptr<XcbConnection> m_x;
    xcb_keycode_t m_code = 0;
    uint16_t m_mask = 0;
    std::vector<uint16_t> m_variants;
};

class XcbPrimarySelection final : public IPrimarySelection
{
public:
    XcbPrimarySelection(std::unique_ptr<XcbConnection> connection, QObject *parent)
        : IPrimarySelection(parent)
        , m_x(std::move(connection))
    {
        m_timeout.setSingleShot(true);
        m_timeout.setInterval(kTimeoutMs);
        connect(&m_timeout, &QTimer::timeout, this, [this] { finish({}); });
        if (!m_x)
            return;
        xcb_connection_t *c = m_x->get();
        // The owner of the selection writes its answer into a property of a window of ours.
        m_window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_x->root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        m_utf8 = m_x->atom("UTF8_STRING");
        m_incr = m_x->atom("INCR");
        m_property = m_x->atom("TELQUIST_SELECTION");
        m_x->watch(this, [this](const xcb_generic_event_t &event) { handle(event); });
        m_x->drainSoon();
    }

    ~XcbPrimarySelection() override
    {
        if (m_x && m_window != XCB_WINDOW_NONE) {
            xcb_destroy_window(m_x->get(), m_window);
            xcb_flush(m_x->get());
        }
    }

    bool isAvailable() const override
    {
        return m_x && !m_x->broken() && m_property != XCB_ATOM_NONE;
    }

    void read() override
    {
        if (m_timeout.isActive())
            return;
        if (!isAvailable()) {
            QMetaObject::invokeMethod(
                this, [this] { Q_EMIT textRead({}); }, Qt::QueuedConnection);
            return;
        }
        m_target = m_utf8 != XCB_ATOM_NONE ? m_utf8 : xcb_atom_t(XCB_ATOM_STRING);
        m_timeout.start();
        request();
    }

private:
    void request()
    {
        xcb_connection_t *c = m_x->get();
        xcb_delete_property(c, m_window, m_property);
        xcb_convert_selection(c, m_window, XCB_ATOM_PRIMARY, m_target, m_property,
                              XCB_CURRENT_TIME);
        xcb_flush(c);
    }

    void handle(const xcb_generic_event_t &event)
    {
        if (eventType(event) != XCB_SELECTION_NOTIFY || !m_timeout.isActive())
            return;
        const auto &notify = reinterpret_cast<const xcb_selection_notify_event_t &>(event);
        if (notify.requestor != m_window || notify.selection != XCB_ATOM_PRIMARY)
            return;
        if (notify.property == XCB_ATOM_NONE) {
            // Older programs offer only Latin-1 text.
            if (m_target != XCB_ATOM_STRING) {
                m_target = XCB_ATOM_STRING;
                request();
                return;
            }
            finish({});
            return;
        }
        finish(takeProperty());
    }

    QString takeProperty()
    {
        xcb_connection_t *c = m_x->get();
        const XcbReply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c,
                                   xcb_get_property(c, 0, m_window, m_property,
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxBytes / 4),
                                   nullptr));
        xcb_delete_property(c, m_window, m_property);
        xcb_flush(c);
        m_x->drainSoon();
        // A text handed over in pieces (INCR) is far larger than anything taken here.
        if (!reply || reply->type == m_incr || reply->format != 8)
            return {};
        const int length = std::min(xcb_get_property_value_length(reply.get()), kMaxBytes);
        const QByteArray bytes(static_cast<const char *>(xcb_get_property_value(reply.get())),
                               length);
        if (reply->type == XCB_ATOM_STRING)
            return QString::fromLatin1(bytes);
        return QString::fromUtf8(bytes);
    }

    void finish(const QString &text)
    {
        m_timeout.stop();
        Q_EMIT textRead(text);
    }

    std::unique_ptr<XcbConnection> m_x;
    QTimer m_timeout;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_utf8 = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    xcb_atom_t m_property = XCB_ATOM_NONE;
    xcb_atom_t m_target = XCB_ATOM_NONE;
};

} // namespace

std::unique_ptr<IGlobalHotkey> createGlobalHotkey(bool useX11, QObject *parent)
{
    return std::make_unique<XcbGlobalHotkey>(useX11 ? XcbConnection::open() : nullptr, parent);
}

std::unique_ptr<IPrimarySelection> createPrimarySelection(bool useX11, QObject *parent)
{
    return std::make_unique<XcbPrimarySelection>(useX11 ? XcbConnection::open() : nullptr, parent);
}

std::optional<QString> readPrimarySelection()
{
    const auto selection = createPrimarySelection(true);
    if (!selection->isAvailable())
        return std::nullopt;
    QString text;
    QEventLoop loop;
    QObject::connect(selection.get(), &IPrimarySelection::textRead, &loop,
                     [&text, &loop](const QString &read) {
                         text = read;
                         loop.quit();
                     });
    selection->read();
    loop.exec();
    return text;
}

} // namespace telquist::platform
