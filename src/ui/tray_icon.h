#pragma once

#include <QFrame>
#include <QIcon>
#include <QObject>
#include <QPointer>

class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace telquist {

/// The small notice window shown at the bottom right corner of the screen where the desktop
/// has no notification area. Never takes the focus; a click closes it.
class TBalloonPopup : public QFrame
{
    Q_OBJECT
public:
    explicit TBalloonPopup(QWidget *parent = nullptr);

    void showMessage(const QString &title, const QString &text, int msecs);
    QString title() const;
    QString text() const;

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_text;
    QTimer *m_hideTimer;
};

/// The program's presence in the notification area ("TextTrayIcon154"): an icon with the hint
/// "Telquist", three images, a context menu and balloons. Where the desktop has no notification
/// area (QSystemTrayIcon::isSystemTrayAvailable() false, as under a bare X server) there is no
/// icon; balloons then go to a TBalloonPopup and the window must stay on the taskbar.
/// User-interface thread.
class TTrayIcon : public QObject
{
    Q_OBJECT
public:
    static constexpr int kImageCount = 3;

    explicit TTrayIcon(QObject *parent = nullptr);
    ~TTrayIcon() override;

    /// Whether a real notification-area icon is used.
    bool hasSystemTray() const { return m_tray != nullptr; }
    void setImage(int index);
    int imageIndex() const { return m_image; }
    /// The hint shown over the icon ("Telquist" and, while calls go unseen, why).
    void setToolTip(const QString &text);
    QString toolTip() const { return m_toolTip; }
    void setContextMenu(QMenu *menu);
    void show();
    /// Takes the icon and any notice off the screen (the program is ending).
    void hide();

    /// Shows a balloon (title and text as plain text) with the information icon.
    void showBalloon(const QString &title, const QString &text, int msecs = 10000);

    /// Image `index` (0 normal, 1 ringing, 2 no connection), drawn by the program.
    static QIcon image(int index);

    /// The fallback popup, or none while no balloon was shown without a notification area.
    TBalloonPopup *popup() const { return m_popup; }

    /// Forces the fallback even where a notification area exists (tests, screenshots).
    static void setSystemTrayDisabled(bool disabled);

Q_SIGNALS:
    /// The user clicked the icon (or the fallback popup).
    void activated();
    /// A balloon was shown, with the texts shown.
    void balloonShown(const QString &title, const QString &text);

private:
    QSystemTrayIcon *m_tray = nullptr;
    QPointer<TBalloonPopup> m_popup;
    int m_image = 0;
    QString m_toolTip = QStringLiteral("Telquist");
};

} // namespace telquist
