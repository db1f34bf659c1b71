/*
 * Builds and runs the phone-book list window. TViewBooks is a single tool window held in g_books:
 * ShowPhoneBooks creates or reuses it, and each show queues Load, which runs an address search on
 * the data folder and hands its table to TPhoneBooksHandler::FillFromTable. FillFromTable reads
 * every record into an Entry, sorts the entries by name with a German collator, then inside
 * RunFill adds one header per first letter, an entry row per contact under it and a number row per
 * number under each entry, and afterwards expands all rows. Keys, activation and dragging go
 * through the handler, and only number rows carry a payload to act on.
 */
#include "ui/phone_books.h"

#include "identification/adress_found.h"
#include "tables/virtual_data_set.h"
#include "ui/call_views.h"
#include "ui/fsb_box.h"
#include "ui/html_text.h"
#include "ui/icons.h"

#include <QApplication>
#include <QCollator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

// QPointer sets itself to null when the window is deleted on close, so Instance then returns
// nullptr and the next ShowPhoneBooks builds a fresh window.
QPointer<TViewBooks> g_books;

// One contact as read from the table. The caption is built once, so the sort within a letter and
// the entry row use the same text.
struct Entry
{
    QString name;
    QString id;
    QStringList numbers;
    QString caption;
};

QString entryCaption(const QString &name)
{
    // "idx:2" is looked up in the handler's image list, which the constructor sets to bookIcons(),
    // so it names the third pixmap there (person-navy).
    return CleanCaption(u"<IMG src=\"idx:2\" align=\"top\">  <b>"_s + RowText(name) + u"</b> "_s);
}

const QList<QPixmap> &bookIcons()
{
    // Built on the first call only; the device pixel ratio is read at that moment and is 1 when no
    // application object exists yet.
    static const QList<QPixmap> icons = [] {
        const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
        return QList<QPixmap>{IconPixmap(u"telephone-blue"_s, QSize(16, 16), ratio),
                              IconPixmap(u"telephone-green"_s, QSize(16, 16), ratio),
                              IconPixmap(u"person-navy"_s, QSize(16, 16), ratio)};
    }();
    return icons;
}

} // namespace

// Handler ---------------------------------------------------------------------------------------

bool TPhoneBooksHandler::FillFromTable(TVirtualDataSet &table)
{
    if (!table.Active())
        return false;
    std::vector<Entry> entries;
    entries.reserve(std::size_t(table.RecordCount()));
    // A missing field yields empty values rather than failing: no ID or NAME gives empty strings,
    // no Numbers gives an entry without number rows.
    TField *id = table.FindField(u"ID");
    TField *name = table.FindField(u"NAME");
    TField *numbers = table.FindField(u"Numbers");
    // Any of the three line endings splits, and SkipEmptyParts drops blank lines, so
    // "123\r\n\r\n456" gives the two numbers "123" and "456".
    static const QRegularExpression lineBreak(u"\r\n|\r|\n"_s);
    for (table.First(); !table.Eof(); table.Next()) {
        Entry entry;
        entry.id = id ? id->AsString() : QString();
        entry.name = name ? name->AsString() : QString();
        if (numbers)
            entry.numbers = numbers->AsString().split(lineBreak, Qt::SkipEmptyParts);
        entry.caption = entryCaption(entry.name);
        entries.push_back(std::move(entry));
    }
    // Names in alphabetical order give the letters their order; within a letter the entries go
    // by caption without regard to case. German order, whatever the system's locale: "Bäckerei"
    // before "Bernd".
    QCollator collator(GermanLocale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // A stable sort keeps equal names in table order.
    std::stable_sort(entries.begin(), entries.end(), [&collator](const Entry &a, const Entry &b) {
        return collator.compare(a.name, b.name) < 0;
    });
    RunFill(
        [&] {
            // QHash has no order, so this list records each letter when first met; because entries
            // are already sorted by name, the letters come out in collator order.
            QList<QString> letters;
            QHash<QString, std::vector<const Entry *>> groups;
            for (const Entry &entry : entries) {
                // left(1) is one UTF-16 unit with its case kept, so "anna" and "Anna" land in the
                // groups "a" and "A"; an empty name goes to "Kein Name".
                const QString letter = entry.name.isEmpty() ? u"Kein Name"_s : entry.name.left(1);
                if (!groups.contains(letter))
                    letters.append(letter);
                // The pointers stay valid because entries is not changed again during the fill.
                groups[letter].push_back(&entry);
            }
            for (const QString &letter : std::as_const(letters)) {
                std::vector<const Entry *> &group = groups[letter];
                // Every caption begins with the same image markup, so this orders the group by the
                // name text as RowText renders it.
                std::stable_sort(group.begin(), group.end(),
                                 [&collator](const Entry *a, const Entry *b) {
                                     return collator.compare(a->caption, b->caption) < 0;
                                 });
                // A header gets a generated key and an empty payload, so activating or dragging it
                // does nothing.
                TTreeNode *header = AddRow(
                    nullptr,
                    TNodeData{RowText(letter), GenerateKey(QString::fromUtf16(kDayKeyPrefix)), {}});
                for (const Entry *entry : group) {
                    // An entry row is keyed by the table ID and has no payload either; only its
                    // number children act.
                    TTreeNode *row = AddRow(header, TNodeData{entry->caption, entry->id, {}});
                    for (const QString &number : entry->numbers) {
                        // The raw number is the payload, which ActivateSelected and GetDragContent
                        // hand on.
                        AddRow(row,
                               TNodeData{u"<IMG src=\"idx:1\" align=\"top\"> "_s + RowText(number),
                                         GenerateKey(QString::fromUtf16(kNumbersKeyPrefix)),
                                         number});
                    }
                }
            }
        },
        [this] {
            // Runs after the fill, so every header and every entry starts opened.
            for (TTreeNode *node : RowsInTreeOrder())
                Expand(node);
        });
    // True also for a table with no records; only a closed table reports failure.
    return true;
}

QString TPhoneBooksHandler::GetDisplayText(const TTreeNode *node, const QString &caption) const
{
    if (!node || !IsHeader(node))
        return caption;
    // childCount counts the entry rows of the letter, not their numbers.
    return caption + HeaderCountText(node->childCount(), u"Ein Name"_s, u"Namen"_s);
}

void TPhoneBooksHandler::ActivateSelected()
{
    const TTreeNode *node = SelectedNode();
    // Only number rows carry a payload, so headers and entry rows stop here.
    if (!node || node->data().Data.isEmpty() || !OnActivate)
        return;
    // A number row's parent is its entry row; its HTML caption is turned into the plain name
    // passed along with the number.
    const QString name = node->parent() ? HtmlToPlain(node->parent()->data().Caption) : QString();
    OnActivate(node->data().Data, name);
}

void TPhoneBooksHandler::GetDragContent(const TNodeData &data, QString &plainText,
                                        QString &html) const
{
    // Both outputs are cleared first, so a row without payload drags nothing.
    plainText.clear();
    html.clear();
    if (data.Data.isEmpty())
        return;
    plainText = data.Data;
    const TTreeNode *focused = SelectedNode();
    // Prefers the caption of the selected row's parent (the entry for a selected number), then the
    // selected row itself, and only without a selection the dragged row's own caption.
    const QString caption = focused && focused->parent() ? focused->parent()->data().Caption
                            : focused                    ? focused->data().Caption
                                                         : data.Caption;
    html = u"<FONT color=\"#0080FF\">"_s + caption + u"</Font>"_s;
}

// Window ----------------------------------------------------------------------------------------

TViewBooks *TViewBooks::Instance()
{
    return g_books.data();
}

TViewBooks::TViewBooks(QWidget *mainForm)
    : QWidget(mainForm, Qt::Tool)
    , m_handler(new TPhoneBooksHandler(this))
{
    // Deleted when closed; g_books becomes null with it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"Fritz!Box Telefonbücher"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    EDNUM = new QLineEdit(this);
    EDNUM->setObjectName(u"EDNUM"_s);
    QFont font(u"Tahoma"_s);
    font.setPixelSize(13);
    font.setBold(true);
    EDNUM->setFont(font);
    // EDNUM and the tree both report to eventFilter, so ListWindowKey sees keys typed in either.
    EDNUM->installEventFilter(this);
    layout->addWidget(EDNUM);
    m_handler->setImageList(bookIcons());
    m_handler->AttachTo(this);
    m_handler->tree()->installEventFilter(this);
}

TViewBooks::~TViewBooks()
{
    // Rows are cleared while the window is still whole; the handler, a child widget, is destroyed
    // after this body.
    m_handler->Clear();
}

TViewBooks *TViewBooks::ShowPhoneBooks(QWidget *mainForm, const QString &dataPath,
                                       Activate activate)
{
    if (!g_books)
        g_books = new TViewBooks(mainForm);
    TViewBooks *view = g_books.data();
    view->m_dataPath = dataPath;
    view->m_handler->OnActivate = std::move(activate);
    // A window that is already visible gets no new showEvent, so the reload is queued here; a
    // hidden window loads from showEvent once shown.
    if (view->isVisible())
        QMetaObject::invokeMethod(view, &TViewBooks::Load, Qt::QueuedConnection);
    PlaceLeftOf(view, mainForm);
    return view;
}

void TViewBooks::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Read once the window is on the screen, so the user sees where the list will be.
    QMetaObject::invokeMethod(this, &TViewBooks::Load, Qt::QueuedConnection);
}

// The search object lives only inside the inner block, so its table is released before the cursor
// is restored and any message appears.
void TViewBooks::Load()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool filled = false;
    {
        TBoxAdressFoundAnyAPI search;
        search.setDataPath(m_dataPath);
        search.SearchText.clear();
        search.Execute(nullptr);
        filled = m_handler->FillFromTable(search.Table());
    }
    QApplication::restoreOverrideCursor();
    // FillFromTable fails only when the search left its table closed.
    if (!filled) {
        const QString text = u"Noch keine Telefonbücher aus der Fritz!Box gelesen"_s;
        if (messageHook)
            messageHook(text);
        else
            ShowInfo(text, this);
    }
    // Emitted after a fill and after the message alike.
    Q_EMIT loaded();
}

bool TViewBooks::eventFilter(QObject *watched, QEvent *event)
{
    // The shared list-window key handling gets the first chance; only what it leaves falls
    // through.
    if (ListWindowKey(this, m_handler, EDNUM, watched, event, {}))
        return true;
    return QWidget::eventFilter(watched, event);
}

void TViewBooks::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    // Reached only for keys that ListWindowKey did not take.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_handler->ActivateSelected();
        return;
    case Qt::Key_Escape:
        close();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TViewBooks::wheelEvent(QWheelEvent *event)
{
    // The handler scrolls the list first; the widget gets the event only when the handler declines
    // it.
    if (!m_handler->FormMouseWheel(event))
        QWidget::wheelEvent(event);
}

void TViewBooks::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The handler re-lays out its rows after the widget has taken its new size.
    m_handler->Resize();
}

} // namespace telquist
