#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace telquist {

class TWebService;

/// The mobile dialing dialog ("Telquist einstellen "): the web server's port and whether it
/// runs. Every change of the port field or of "Aktivieren" applies at once to the running web
/// service: the server restarts on the port (49100 when the field holds no port), and when it
/// runs the phone's page shows "Willkommen" and the address to add on the phone is shown and
/// copied to the clipboard. "Fertig" returns the values; Escape closes without returning them
/// (the server keeps what was applied last). User-interface thread.
class TSetupWeb2 final : public QDialog
{
    Q_OBJECT
public:
    TSetupWeb2(TWebService &web, QWidget *parent = nullptr);

    /// Shows the dialog modally with `port` and `enabled`; on "Fertig" writes the values back
    /// and returns true. The main settings dialog opens it from "Vom Handy wählen" and stores
    /// the values as "Web_Port" and "Web_Enabled".
    static bool Edit(int &port, bool &enabled, TWebService &web, QWidget *parent = nullptr);

    void setValues(int port, bool enabled);
    /// The port as the field holds it; 49100 when it is no port.
    int port() const;
    bool enabled() const;
    /// The address shown for the phone ("host:port"); empty while the server is off.
    QString address() const { return m_address; }

    QLineEdit *DCWEBSRVPORT = nullptr;
    QCheckBox *CheckBoxEnabled = nullptr;
    QLabel *LabelHeader = nullptr;
    QLabel *LabelPort = nullptr;
    QLabel *LabelAddress = nullptr;
    QLabel *LabelNote = nullptr;
    QPushButton *FOK = nullptr;

private:
    void apply();

    TWebService &m_web;
    QString m_address;
    bool m_filling = false;
};

} // namespace telquist
