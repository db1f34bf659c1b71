#pragma once

#include "settings/main_settings.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace telquist {

/// The main settings dialog ("Einstellen "): the office suite client and the jump to the
/// caller's address. It reads "telquist.txt" and the two books of the data folder when it is
/// created and keeps every line of the file, so that "Sichern" rewrites the file with all other
/// keys unchanged. Leaving it otherwise with changes asks whether to save them. A save that
/// fails shows the reason and keeps the dialog open, so nothing typed is lost.
/// User-interface thread.
class TSetupMainFrm final : public QDialog
{
    Q_OBJECT
public:
    /// `dataPath` is the data folder, with or without a trailing separator. Raises Error when
    /// the settings cannot be read.
    explicit TSetupMainFrm(const QString &dataPath, QWidget *parent = nullptr);

    /// "Sichern": takes the controls into the settings and saves them; closes with OK when
    /// that succeeded.
    void Save();
    /// Whether the controls or a feature dialog changed anything since the dialog was opened.
    bool IsChanged() const;

    QComboBox *DCComboBoxMandant = nullptr;
    QCheckBox *CheckBoxAutoGoDorvalisAdress = nullptr;
    QPushButton *FOK = nullptr;

    void reject() override;

private:
    void fillClients();
    bool saveSettings();
    /// Asks about unsaved changes; false when they should be kept but could not be saved.
    bool mayClose();

    QString m_path;
    QStringList m_lines;
    MainSettings m_settings;
    bool m_changed = false;
};

} // namespace telquist
