#pragma once

#include "settings/main_settings.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace telquist {

class TCallResolver;
class TWebService;

/// The main settings dialog ("Einstellen "): the telephony devices with their incoming and
/// outgoing use, the office suite client, the jump to the caller's address, and the buttons of
/// the feature dialogs. It reads "telquist.txt" and the two books of the data folder when it is
/// created and keeps every line of the file, so that "Sichern" rewrites the file with all other
/// keys unchanged. Leaving it otherwise with changes asks whether to save them. A save that
/// fails shows the reason and keeps the dialog open, so nothing typed is lost.
///
/// Device rows take effect at once: a changed check box stores the device's usage through the
/// device, and "Beabeiten" opens the device's own settings dialog. User-interface thread.
class TSetupMainFrm final : public QDialog
{
    Q_OBJECT
public:
    /// Kinds of rows in the device tree.
    enum RowKind : quint8 { DeviceRow = 0, IncomingRow = 1, OutgoingRow = 2 };
    /// Item data roles of the device tree: the device's class name and the row kind.
    static constexpr int kClassNameRole = Qt::UserRole + 1;
    static constexpr int kKindRole = Qt::UserRole + 2;
    static constexpr int kHtmlRole = Qt::UserRole + 3;

    /// `dataPath` is the data folder, with or without a trailing separator; `resolver` gives
    /// the devices (none: an empty tree). Raises Error when the settings cannot be read.
    explicit TSetupMainFrm(const QString &dataPath, TCallResolver *resolver = nullptr,
                           QWidget *parent = nullptr);

    /// "Sichern": takes the controls into the settings and saves them; closes with OK when
    /// that succeeded.
    void Save();
    /// Whether the controls or a feature dialog changed anything since the dialog was opened.
    bool IsChanged() const;
    /// The settings as the dialog holds them now (feature dialogs included).
    const MainSettings &Settings() const { return m_settings; }

    /// The running web server, which the mobile dialing dialog reconfigures as the user types;
    /// without one that dialog is not offered.
    void setWebService(TWebService *web) { m_web = web; }

    /// "Beabeiten" and the double-click: opens the settings of the device of the current row
    /// (the parent of a direction row).
    void EditDevice();

    QTreeWidget *DeviceTree = nullptr;
    QPushButton *FDEVEDIT = nullptr;
    QComboBox *DCComboBoxMandant = nullptr;
    QCheckBox *CheckBoxAutoGoDorvalisAdress = nullptr;
    QPushButton *FlatSpeedButton1 = nullptr;
    QPushButton *FlatSpeedButton2 = nullptr;
    QPushButton *FlatSpeedButton3 = nullptr;
    QPushButton *FlatSpeedButton4 = nullptr;
    QPushButton *FlatSpeedButton5 = nullptr;
    QPushButton *HotKeyButton = nullptr;
    QPushButton *FOK = nullptr;

    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildDeviceTree();
    void deviceRowChanged(QTreeWidgetItem *item);
    void fillClients();
    void openFeature(int button);
    bool saveSettings();
    /// Asks about unsaved changes; false when they should be kept but could not be saved.
    bool mayClose();

    TCallResolver *m_resolver;
    TWebService *m_web = nullptr;
    QString m_path;
    QStringList m_lines;
    MainSettings m_settings;
    bool m_changed = false;
    bool m_filling = false;
};

} // namespace telquist
