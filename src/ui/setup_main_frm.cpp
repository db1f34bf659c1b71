/*
 * Builds the main settings dialog: a tree with one row per telephony device and one child row per
 * direction, the office client choice, the address check box and a grid of buttons that open the
 * feature dialogs. A device row's check boxes take effect at once: deviceRowChanged stores that
 * device's usage through the resolver. The client, the check box and the feature-dialog results
 * collect in m_settings until Save or a confirmed close writes them through saveSettings.
 * m_filling keeps the itemChanged signals that a tree rebuild emits from storing anything.
 * DeviceRowDelegate paints each row's HTML caption with the tree's icons.
 */
#include "ui/setup_main_frm.h"

#include "base/error.h"
#include "identification/call_resolver.h"
#include "office/client_list.h"
#include "telephony/custom_device.h"
#include "ui/fsb_box.h"
#include "ui/hot_key_setup.h"
#include "ui/html_text.h"
#include "ui/icons.h"
#include "ui/inet_book_setup.h"
#include "ui/setup_dialog.h"
#include "ui/setup_mail.h"
#include "ui/setup_number_list.h"
#include "ui/setup_web2.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// The device tree's icons, by their index in the row captions ("idx:N").
const char16_t *const kTreeIcons[] = {u"telephone-blue", u"telephone-green", u"person-navy",
                                      u"arrow-left-green", u"arrow-right-blue"};
// Used both for the pixmaps the delegate puts into its documents and for the tree's own icon size,
// so the two always match.
constexpr int kIconSize = 16;

/// Paints a device tree row: the check box as the style draws it, then the row's HTML laid out
/// at 0.8 × the tree's width, with the tree's icons for its images.
class DeviceRowDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The item is first drawn with its text cleared, so the style paints the background, selection
    // and check box but not the raw HTML. The laid-out HTML is then drawn into the style's text
    // rectangle.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        plain.text.clear();
        const QWidget *view = option.widget;
        QStyle *style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, view);
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &plain, view);
        auto document = layout(index, option);
        painter->save();
        // Centres the document vertically in the text rectangle: a rectangle 24 px high and a
        // document 16 px high give an offset of 4 px from its top.
        painter->translate(text.left(),
                           text.top() + (text.height() - document->size().height()) / 2);
        QAbstractTextDocumentLayout::PaintContext context;
        // A selected row is drawn in the palette's highlighted text colour, so the caption stays
        // readable on the selection colour.
        if (option.state & QStyle::State_Selected)
            context.palette.setColor(QPalette::Text,
                                     option.palette.color(QPalette::HighlightedText));
        document->documentLayout()->draw(painter, context);
        painter->restore();
    }

    // The height is the larger of the style's height and the document's height plus 4 px. A base
    // of 20 and a document of 30 give 34. The width stays the style's.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QSize base = QStyledItemDelegate::sizeHint(option, index);
        auto document = layout(index, option);
        return {base.width(), std::max(base.height(), int(document->size().height()) + 4)};
    }

private:
    // A new document is built on every paint and size query. Each icon is registered under
    // "idx:N", so a caption's <IMG src="idx:N"> finds it: "idx:4" becomes arrow-right-blue.
    std::unique_ptr<QTextDocument> layout(const QModelIndex &index,
                                          const QStyleOptionViewItem &option) const
    {
        auto document = std::make_unique<QTextDocument>();
        document->setDefaultFont(option.font);
        for (int i = 0; i < int(std::size(kTreeIcons)); ++i)
            document->addResource(
                QTextDocument::ImageResource, QUrl(u"idx:%1"_s.arg(i)),
                IconPixmap(QString::fromUtf16(kTreeIcons[i]), QSize(kIconSize, kIconSize)));
        document->setHtml(toQtRichText(index.data(TSetupMainFrm::kHtmlRole).toString()));
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        // Without a view the width falls back to 300, which gives a text width of 240.
        const int width = view ? view->viewport()->width() : 300;
        // The layout depends on the viewport width, which is why eventFilter asks the tree to lay
        // its items out again on a resize.
        document->setTextWidth(0.8 * width);
        return document;
    }
};

// With autoDefault off, a focused feature button does not become the dialog's default button, so
// Return does not open its dialog.
QPushButton *featureButton(const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// m_path is "telquist.txt" inside dataPath. QDir::filePath joins the two whether or not dataPath
// ends in a separator.
TSetupMainFrm::TSetupMainFrm(const QString &dataPath, TCallResolver *resolver, QWidget *parent)
    : QDialog(parent)
    , m_resolver(resolver)
    , m_path(QDir(dataPath).filePath(u"telquist.txt"_s))
{
    setObjectName(u"TSetupMainFrm"_s);
    StyleSetupDialog(*this, u"Einstellen "_s);

    DeviceTree = new QTreeWidget(this);
    DeviceTree->setObjectName(u"DeviceTree"_s);
    DeviceTree->setHeaderHidden(true);
    DeviceTree->setColumnCount(1);
    DeviceTree->setItemDelegate(new DeviceRowDelegate(DeviceTree));
    DeviceTree->setIconSize(QSize(kIconSize, kIconSize));
    DeviceTree->setMinimumHeight(180);
    // The filter sits on the viewport, because resize and wheel events arrive there rather than at
    // the tree itself.
    DeviceTree->viewport()->installEventFilter(this);
    connect(DeviceTree, &QTreeWidget::itemChanged, this, &TSetupMainFrm::deviceRowChanged);
    // Takes no item argument: EditDevice works on the tree's current item.
    connect(DeviceTree, &QTreeWidget::itemDoubleClicked, this, [this] { EditDevice(); });
    // "Beabeiten" is usable only while there is a current row.
    connect(DeviceTree, &QTreeWidget::itemClicked, this,
            [this] { FDEVEDIT->setEnabled(DeviceTree->currentItem() != nullptr); });
    FDEVEDIT = new QPushButton(u"Beabeiten"_s, this);
    FDEVEDIT->setObjectName(u"FDEVEDIT"_s);
    FDEVEDIT->setAutoDefault(false);
    FDEVEDIT->setEnabled(false);
    connect(FDEVEDIT, &QPushButton::clicked, this, &TSetupMainFrm::EditDevice);

    DCComboBoxMandant = new QComboBox(this);
    DCComboBoxMandant->setObjectName(u"DCComboBoxMandant"_s);
    // The placeholder shows when fillClients finds no stored client in the list and leaves the
    // index at -1.
    DCComboBoxMandant->setPlaceholderText(u"Kein Mandant gewählt"_s);
    CheckBoxAutoGoDorvalisAdress = new QCheckBox(u"Aktiv"_s, this);
    FlatSpeedButton1 = featureButton(u"Vom Handy wählen"_s, u"FlatSpeedButton1"_s, this);
    FlatSpeedButton2 = featureButton(u"Eigenes Telefonbuch"_s, u"FlatSpeedButton2"_s, this);
    FlatSpeedButton3 = featureButton(u"Rückwärtssuche"_s, u"FlatSpeedButton3"_s, this);
    FlatSpeedButton4 = featureButton(u"Nicht erwünschte Nummern"_s, u"FlatSpeedButton4"_s, this);
    FlatSpeedButton5 = featureButton(u"Emailweiterleitung"_s, u"FlatSpeedButton5"_s, this);
    HotKeyButton = featureButton(u"Hotkey"_s, u"HotKeyButton"_s, this);
    HotKeyButton->setFixedSize(74, 25);
    const QList<QPushButton *> features = {FlatSpeedButton1, FlatSpeedButton2, FlatSpeedButton3,
                                           FlatSpeedButton4, FlatSpeedButton5, HotKeyButton};
    // Button i opens feature i + 1. FlatSpeedButton1 gives 1 (web server) and HotKeyButton gives
    // 6, which matches the cases in openFeature.
    for (int i = 0; i < features.size(); ++i)
        connect(features[i], &QPushButton::clicked, this, [this, i] { openFeature(i + 1); });

    FOK = MakeSaveButton(u"Sichern"_s, this);
    connect(FOK, &QPushButton::clicked, this, &TSetupMainFrm::Save);

    auto *layout = new QVBoxLayout(this);
    auto *devices = new QLabel(u"<b>Telefonie-Geräte</b> (Eingehend: Anrufe anzeigen, "
                               u"Ausgehend: darüber wählen)"_s,
                               this);
    layout->addWidget(devices);
    layout->addWidget(DeviceTree);
    layout->addWidget(FDEVEDIT, 0, Qt::AlignRight);
    auto *office = new QGridLayout;
    office->addWidget(new QLabel(u"Dorvalis Mandant:"_s, this), 0, 0);
    office->addWidget(DCComboBoxMandant, 0, 1);
    office->addWidget(new QLabel(u"Adresse bei Anruf anzeigen:"_s, this), 1, 0);
    office->addWidget(CheckBoxAutoGoDorvalisAdress, 1, 1);
    office->setColumnStretch(1, 1);
    layout->addLayout(office);
    auto *buttons = new QGridLayout;
    // Three buttons to a grid row: index 4 (FlatSpeedButton5) lands in row 1, column 1.
    for (int i = 0; i < features.size(); ++i)
        buttons->addWidget(features[i], i / 3, i % 3);
    layout->addLayout(buttons);
    layout->addWidget(FOK, 0, Qt::AlignRight);
    resize(470, 520);

    // Reading happens only after every widget exists. m_lines receives the file's lines, so
    // saveSettings can rewrite the file with all other keys kept.
    m_settings = LoadMainSettings(m_lines, m_path);
    // Needs both m_settings.Mandant and m_lines, so it must follow the load.
    fillClients();
    CheckBoxAutoGoDorvalisAdress->setChecked(m_settings.AutoGoDorvalisAdress);
    buildDeviceTree();
}

// Devices ---------------------------------------------------------------------------------------

void TSetupMainFrm::buildDeviceTree()
{
    // Clearing and adding rows emits itemChanged. m_filling makes deviceRowChanged ignore those
    // signals until the end of this function.
    m_filling = true;
    FDEVEDIT->setEnabled(false);
    DeviceTree->clear();
    if (m_resolver) {
        m_resolver->ForEachDevice([this](TCustomDevice &device) {
            auto *row = new QTreeWidgetItem(DeviceTree);
            // The name the resolver knows the device by.
            row->setData(0, kClassNameRole, device.objectName());
            row->setData(0, kKindRole, int(DeviceRow));
            // A device not set up yet says so, so a new user knows where to start.
            QString caption = u"<IMG src=\"idx:0\" align=\"top\">  "_s + device.DisplayName();
            // The note is added only to a device that is used in some direction (Flags not zero)
            // but is not configured.
            if (!device.IsConfigured() && device.Flags != 0)
                caption += u" <font color=\"clred\">(nicht eingerichtet)</font>"_s;
            row->setData(0, kHtmlRole, caption);
            // With auto tristate the device row's box follows its two children: both on gives
            // checked, one on gives partly checked. Ticking the device row sets both children.
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
            // Adds a direction child row holding its kind and caption, checked when the matching
            // usage bit is set.
            const auto direction = [row](RowKind kind, const QString &html, bool on) {
                auto *child = new QTreeWidgetItem(row);
                child->setData(0, kKindRole, int(kind));
                child->setData(0, kHtmlRole, html);
                child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
                child->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
            };
            direction(OutgoingRow, u"<IMG src=\"idx:4\" align=\"top\">  </b>Ausgehend"_s,
                      device.Flags & TCustomDevice::UsedForOutgoing);
            direction(IncomingRow, u"<IMG src=\"idx:3\" align=\"top\">  </b>Eingehend"_s,
                      device.Flags & TCustomDevice::UsedForIncoming);
        });
    }
    DeviceTree->expandAll();
    // The first device becomes current and "Beabeiten" is enabled, so the device can be edited
    // without a click first.
    if (QTreeWidgetItem *first = DeviceTree->topLevelItem(0)) {
        DeviceTree->setCurrentItem(first);
        DeviceTree->setFocus();
        FDEVEDIT->setEnabled(true);
    }
    m_filling = false;
}

// Works out the device's usage anew from its checked child rows, whichever row changed. A change
// on a device row maps to that row itself. For example, "Eingehend" checked and "Ausgehend"
// unchecked gives UsedForIncoming only.
void TSetupMainFrm::deviceRowChanged(QTreeWidgetItem *item)
{
    if (m_filling || !m_resolver || !item)
        return;
    QTreeWidgetItem *row = item->parent() ? item->parent() : item;
    quint8 flags = 0;
    for (int i = 0; i < row->childCount(); ++i) {
        const QTreeWidgetItem *child = row->child(i);
        if (child->checkState(0) != Qt::Checked)
            continue;
        // Every checked child that is not an IncomingRow counts as outgoing.
        flags |= child->data(0, kKindRole).toInt() == IncomingRow ? TCustomDevice::UsedForIncoming
                                                                  : TCustomDevice::UsedForOutgoing;
    }
    TCustomDevice *device = nullptr;
    quint8 before = 0;
    try {
        // FindDevice can raise Error. When it does, device stays null, and the handler below
        // restores nothing.
        device = &m_resolver->FindDevice(row->data(0, kClassNameRole).toString());
        before = device->Flags;
        // Follow-up signals that leave the flags as already stored, such as the device row's
        // tri-state update, return here without storing again.
        if (before == flags)
            return;
        device->Flags = flags;
        device->SaveUsage();
    } catch (const Error &error) {
        // What could not be stored does not count: the device and its rows keep the usage
        // they had.
        if (device)
            device->Flags = before;
        // The rows' own follow-up changes (the device row's tri-state) wait for the rebuild,
        // which runs once this change of a row is over.
        m_filling = true;
        ShowInfo(EscapeHtmlText(error.message()), this);
        // A rebuild inside this itemChanged handler would delete items Qt is still working on.
        // Queued, it runs later from the event loop, and its end sets m_filling back to false.
        QMetaObject::invokeMethod(this, &TSetupMainFrm::buildDeviceTree, Qt::QueuedConnection);
    }
}

// A direction row stands for its parent device.
void TSetupMainFrm::EditDevice()
{
    QTreeWidgetItem *row = DeviceTree->currentItem();
    if (!m_resolver || !row)
        return;
    if (row->parent())
        row = row->parent();
    try {
        TCustomDevice &device = m_resolver->FindDevice(row->data(0, kClassNameRole).toString());
        // A device without a SetupProc opens nothing. Whether it has one or an error occurs, the
        // tree is rebuilt below.
        if (device.SetupProc)
            device.SetupProc(*m_resolver, device);
    } catch (const Error &error) {
        ShowInfo(EscapeHtmlText(error.message()), this);
    }
    // The device's dialog may have changed its usage.
    buildDeviceTree();
}

bool TSetupMainFrm::eventFilter(QObject *watched, QEvent *event)
{
    // Rows are laid out for the tree's width: measure them again when it changes.
    if (watched == DeviceTree->viewport() && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(DeviceTree, &QTreeWidget::doItemsLayout, Qt::QueuedConnection);
    // The wheel moves the selection one row per notch.
    if (watched == DeviceTree->viewport() && event->type() == QEvent::Wheel) {
        // A negative delta (wheel turned towards the user) moves to the next visible row,
        // including children of expanded devices.
        const int delta = static_cast<QWheelEvent *>(event)->angleDelta().y();
        if (delta != 0) {
            const QModelIndex current = DeviceTree->currentIndex();
            const QModelIndex next =
                delta < 0 ? DeviceTree->indexBelow(current) : DeviceTree->indexAbove(current);
            if (next.isValid())
                DeviceTree->setCurrentIndex(next);
        }
        // Every wheel event is swallowed, even with a zero delta or no further row, so the tree
        // itself never scrolls by the wheel.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Feature dialogs -------------------------------------------------------------------------------

void TSetupMainFrm::openFeature(int button)
{
    // Each dialog edits a copy; "Fertig" hands it back and marks the settings as changed.
    bool edited = false;
    // The cases follow the button numbers given in the constructor. The default case is reached
    // only by numbers outside 1 to 6.
    switch (button) {
    case 1:
        if (m_web)
            edited = TSetupWeb2::Edit(m_settings.WebPort, m_settings.WebEnabled, *m_web, this);
        else
            ShowInfo(u"Der Webserver steht hier nicht zur Verfügung."_s, this);
        break;
    case 2:
        edited = TSetupSpecial::Edit(m_settings.SpecialBook, this);
        break;
    case 3:
        edited = TInetBookSetup::Edit(m_settings.InetCaller, this);
        break;
    case 4:
        edited = TSetupSpam::Edit(m_settings.SpamBook, this);
        break;
    case 5:
        // The forwarding dialog stores by itself, for the client chosen here now.
        TSetupMail::Edit(DCComboBoxMandant->currentText(), QFileInfo(m_path).path(), this);
        break;
    case 6: {
        // The hotkey dialog stores its key by itself; the window takes it up after this dialog.
        THotKeySetup dialog(this);
        dialog.exec();
        break;
    }
    default:
        ShowInfo(u"Noch nicht verfügbar"_s, this);
        break;
    }
    // Set only when a dialog returned true, that is when "Fertig" handed an edited copy back.
    if (edited)
        m_changed = true;
}

// Clients, saving and closing -------------------------------------------------------------------

void TSetupMainFrm::fillClients()
{
    // The client list is read from the suite's install folder, which the file's lines give.
    DCComboBoxMandant->addItems(ReadClientList(DorvalisInstallDir(m_lines)));
    int current = -1;
    // Picks the first entry that matches the stored client ignoring case. No match leaves -1:
    // nothing is selected and the current text is empty.
    for (int i = 0; i < DCComboBoxMandant->count() && current < 0; ++i) {
        if (DCComboBoxMandant->itemText(i).compare(m_settings.Mandant, Qt::CaseInsensitive) == 0)
            current = i;
    }
    DCComboBoxMandant->setCurrentIndex(current);
}

bool TSetupMainFrm::IsChanged() const
{
    // Compares the controls' current values with the held settings, on top of any feature-dialog
    // edit recorded in m_changed.
    return m_changed || DCComboBoxMandant->currentText() != m_settings.Mandant ||
           CheckBoxAutoGoDorvalisAdress->isChecked() != m_settings.AutoGoDorvalisAdress;
}

// Works on copies of the settings and the lines. A failed save therefore leaves m_settings and
// m_lines as they were, and the user can try again.
bool TSetupMainFrm::saveSettings()
{
    MainSettings settings = m_settings;
    settings.AutoGoDorvalisAdress = CheckBoxAutoGoDorvalisAdress->isChecked();
    settings.Mandant = DCComboBoxMandant->currentText();
    QStringList lines = m_lines;
    try {
        SaveMainSettings(settings, lines, m_path);
        // After a successful write, the settings are read back from the file so m_settings holds
        // what was stored.
        m_settings = LoadMainSettings(m_path);
    } catch (const Error &error) {
        ShowInfo(EscapeHtmlText(error.message()), this);
        return false;
    }
    m_lines = lines;
    m_changed = false;
    return true;
}

void TSetupMainFrm::Save()
{
    if (saveSettings())
        accept();
}

// Unchanged settings, or a "No" answer, close without saving. A "Yes" answer closes only if the
// save succeeds.
bool TSetupMainFrm::mayClose()
{
    if (!IsChanged())
        return true;
    if (!AskYesNo(u"Einstellungen wurden geändert.<br><b>Speichern?"_s, this))
        return true;
    return saveSettings();
}

// Escape and the window's close button both end here.
void TSetupMainFrm::reject()
{
    // Stays open when mayClose returns false, that is when a wanted save failed.
    if (mayClose())
        QDialog::reject();
}

} // namespace telquist
