/*
 * Edits and tests the reverse-lookup setup: five input fields map to and from TInetCallerSetup
 * through Setup and SetSetup, and two test buttons run background jobs through runTest. After a
 * full test, ShowPage splits the fetched page into list rows and flags marker lines with
 * kMarkedRole, which PageLineDelegate draws bold red. It also fills the two combo boxes with the
 * marker line numbers; a change in either box scrolls the list through selectLine. Edit runs the
 * dialog modally and copies the values back only on accept.
 */
#include "ui/inet_book_setup.h"

#include "identification/number_rules.h"
#include "identification/reverse_lookup.h"
#include "ui/fsb_box.h"
#include "ui/html_text.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

constexpr int kLineIndent = 10;
// Every row reports this width, so the list scrolls sideways over a fixed extent whatever the line
// length.
constexpr int kScrollExtent = 1000;
/// Characters of a found name or an error shown in the result box at most.
constexpr int kMaxShownResult = 500;

QString shortened(const QString &text, qsizetype length)
{
    // The ellipsis adds one character, so a cut text is length + 1 characters long.
    return text.size() > length ? text.left(length) + u'…' : text;
}

/// Draws the lines of a fetched page as plain text, indented, marker lines in bold red. A row
/// is one and a half times as high as its line laid out at 0.8 of the list's width, and as
/// wide as the fixed scroll extent.
class PageLineDelegate final : public QStyledItemDelegate
{
public:
    explicit PageLineDelegate(QListWidget *list)
        : QStyledItemDelegate(list)
        , m_list(list)
    {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QFontMetrics metrics(fontOf(option, index));
        // The huge height leaves wrapping unbounded downwards; the width is the same 0.8 of the
        // viewport that paint uses.
        const QRect laidOut =
            metrics.boundingRect(QRect(0, 0, layoutWidth(), 1 << 20),
                                 Qt::TextWordWrap | Qt::TextWrapAnywhere, textOf(index));
        return {kScrollExtent, std::max(metrics.height(), laidOut.height()) * 3 / 2};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // The style draws background and selection from a copy without text; the text is drawn
        // below with its own pen and indent.
        background.text.clear();
        m_list->style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, m_list);
        painter->save();
        painter->setFont(fontOf(option, index));
        // The marker colour wins over the selection colour.
        if (index.data(TInetBookSetup::kMarkedRole).toBool())
            painter->setPen(Qt::red);
        else if (option.state & QStyle::State_Selected)
            painter->setPen(option.palette.color(QPalette::HighlightedText));
        else
            painter->setPen(option.palette.color(QPalette::Text));
        const QRect area(option.rect.left() + kLineIndent, option.rect.top(), layoutWidth(),
                         option.rect.height());
        painter->drawText(area, Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextWrapAnywhere,
                          textOf(index));
        painter->restore();
    }

private:
    // At least 1, so a viewport not yet laid out still gives a usable width.
    int layoutWidth() const { return std::max(1, m_list->viewport()->width() * 4 / 5); }

    static QString textOf(const QModelIndex &index)
    {
        return index.data(Qt::DisplayRole).toString();
    }

    static QFont fontOf(const QStyleOptionViewItem &option, const QModelIndex &index)
    {
        QFont font = option.font;
        font.setBold(index.data(TInetBookSetup::kMarkedRole).toBool());
        return font;
    }

    QListWidget *m_list;
};

QLineEdit *lineField(QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setMinimumWidth(360);
    return field;
}

} // namespace

TInetBookSetup::TInetBookSetup(const TInetCallerSetup &setup, QWidget *parent)
    : TFeatureSetupDialog(u"Rückwärtsuche"_s, parent)
{
    // Both job registrations happen before any test button can run a job.
    RegisterReverseLookupJobClasses();
    RegisterNumberRuleJobClasses();
    setObjectName(u"TInetBookSetup"_s);
    Header = makeHeader(QString::fromUtf16(kHeader));
    // The header has one link, which resets to defaults; its href is not inspected.
    connect(Header, &QLabel::linkActivated, this, &TInetBookSetup::ResetToDefaults);

    DC_URL = lineField(this);
    DC_START = lineField(this);
    DC_END = lineField(this);
    DC_BAD = lineField(this);
    MREMOVE = new QPlainTextEdit(this);
    MREMOVE->setLineWrapMode(QPlainTextEdit::NoWrap);
    MREMOVE->setFixedHeight(MREMOVE->fontMetrics().lineSpacing() * 4 + 12);
    auto *fields = new QFormLayout;
    fields->addRow(u"URL:"_s, DC_URL);
    fields->addRow(u"Start:"_s, DC_START);
    fields->addRow(u"Ende:"_s, DC_END);
    fields->addRow(u"Fehlertext:"_s, DC_BAD);
    fields->addRow(u"Entfernen:"_s, MREMOVE);

    FTEST = new QPushButton(u"Testen"_s, this);
    FTESTAREA = new QPushButton(u"Nur Vorwahl testen"_s, this);
    for (QPushButton *button : {FTEST, FTESTAREA}) {
        button->setAutoDefault(false);
        button->setMinimumWidth(button->sizeHint().width());
    }
    connect(FTEST, &QPushButton::clicked, this, &TInetBookSetup::Test);
    connect(FTESTAREA, &QPushButton::clicked, this, &TInetBookSetup::TestAreaCode);
    DCComboBox1 = new QComboBox(this);
    DCComboBox2 = new QComboBox(this);
    for (QComboBox *box : {DCComboBox1, DCComboBox2}) {
        box->setMinimumContentsLength(6);
        // Choosing the entry that is already current selects its line again.
        connect(box, &QComboBox::currentIndexChanged, this, [this, box] { selectLine(box); });
        connect(box, &QComboBox::activated, this, [this, box] { selectLine(box); });
    }
    auto *tests = new QHBoxLayout;
    tests->addWidget(FTEST);
    tests->addWidget(FTESTAREA);
    tests->addStretch();
    tests->addWidget(new QLabel(u"Start in Zeile:"_s, this));
    tests->addWidget(DCComboBox1);
    tests->addWidget(new QLabel(u"Ende in Zeile:"_s, this));
    tests->addWidget(DCComboBox2);

    LB = new QListWidget(this);
    LB->setItemDelegate(new PageLineDelegate(LB));
    LB->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    LB->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    LB->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Batched layout lays out a page of up to kMaxPageLines rows in batches rather than all at
    // once.
    LB->setLayoutMode(QListView::Batched);
    LB->setMinimumHeight(160);

    FOK = makeSaveButton(u"Fertig"_s);
    connect(FOK, &QPushButton::clicked, this, &TInetBookSetup::Finish);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(FOK);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Header);
    layout->addLayout(fields);
    layout->addLayout(tests);
    layout->addWidget(LB, 1);
    layout->addLayout(bottom);
    setFixedSize(640, 600);

    SetSetup(setup);
}

bool TInetBookSetup::Edit(TInetCallerSetup &setup, QWidget *parent)
{
    TInetBookSetup dialog(setup, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Values are read back while the dialog still exists, and only after accept.
    setup = dialog.Setup();
    return true;
}

TInetCallerSetup TInetBookSetup::Setup() const
{
    QStringList remove = MREMOVE->toPlainText().split(u'\n');
    // Blank lines drop out: "a\n\nb\n" gives two remove texts, "a" and "b".
    remove.removeIf([](const QString &line) { return line.isEmpty(); });
    return {DC_URL->text(), DC_START->text(), DC_END->text(), DC_BAD->text(), remove};
}

void TInetBookSetup::SetSetup(const TInetCallerSetup &setup)
{
    DC_URL->setText(setup.LookupURL);
    DC_START->setText(setup.RangeStart);
    DC_END->setText(setup.RangeEnd);
    DC_BAD->setText(setup.BadText);
    MREMOVE->setPlainText(setup.RemoveList.join(u'\n'));
}

void TInetBookSetup::ResetToDefaults()
{
    if (AskYesNo(u"System auf Standardwerte zurücksetzen?"_s, this))
        SetSetup(TInetCallerSetup::defaults());
}

void TInetBookSetup::Test()
{
    const std::optional<QString> number = askNumberForTest();
    if (!number)
        return;
    TInetCallerTestAPI job;
    // The test runs with the values as typed, not as saved, so edits can be tried before Fertig.
    job.InetSetup = Setup();
    job.Caller.Number = *number;
    runTest(
        job, u"Test"_s,
        [this](TCustomDataObj &done) {
            const auto &test = dynamic_cast<TInetCallerTestAPI &>(done);
            // The page is marked with the setup the job ran with.
            ShowPage(test.Caller.PageText, test.InetSetup);
            QString text;
            // A found name comes first; a finished fetch without a name, a failure with no page
            // and a failure with a page each get their own message.
            if (!test.Caller.Name.isEmpty())
                text = EscapeHtmlText(shortened(test.Caller.Name, kMaxShownResult));
            else if (test.Outcome.OK)
                text = u"Nicht gefunden!"_s;
            else if (test.Caller.PageText.isEmpty())
                // Nothing came back: the reason is all the user has to go on.
                text = u"Nicht gefunden!<br>"_s +
                       EscapeHtmlText(shortened(test.Outcome.ResultText, kMaxShownResult));
            else
                text = u"Nicht gefunden!<br>Die Seite antwortete mit dem Status %1."_s.arg(
                    test.Outcome.ResultCode);
            ShowInfo(text, this);
        },
        true);
}

void TInetBookSetup::TestAreaCode()
{
    const std::optional<QString> number = askNumberForTest();
    if (!number)
        return;
    TReadSimpleCallerTestAPI job;
    // Only the number is set for this job.
    job.Caller.Number = *number;
    runTest(
        job, u"Test"_s,
        [this](TCustomDataObj &done) {
            const auto &test = dynamic_cast<TReadSimpleCallerTestAPI &>(done);
            QString text = u"Keine Vorwahl gefunden"_s;
            // A name counts only when the lookup marks the caller identified; the failure reason
            // is appended only when the job did not succeed.
            if (test.Caller.Identified && !test.Caller.Name.isEmpty())
                text = EscapeHtmlText(test.Caller.Name);
            else if (!test.Outcome.OK)
                text +=
                    u"<br>"_s + EscapeHtmlText(shortened(test.Outcome.ResultText, kMaxShownResult));
            ShowInfo(text, this);
        },
        true);
}

void TInetBookSetup::Finish()
{
    accept();
}

void TInetBookSetup::ShowPage(const QString &pageText, const TInetCallerSetup &setup)
{
    // Cleared first, so an empty page leaves an empty list and empty boxes rather than the
    // previous test's lines.
    LB->clear();
    DCComboBox1->clear();
    DCComboBox2->clear();
    if (pageText.isEmpty())
        return;
    QStringList starts;
    QStringList ends;
    // Walked line by line: a page of millions of empty lines must not become a list of them.
    const QStringView page(pageText);
    qsizetype from = 0;
    for (int line = 1; line <= kMaxPageLines; ++line) {
        qsizetype end = from;
        // CR, LF and CR LF each end one line: "a\r\nb" gives the rows "a" and "b", and "a\n\nb"
        // gives "a", an empty row and "b".
        while (end < page.size() && page[end] != u'\r' && page[end] != u'\n')
            ++end;
        const QStringView text = page.mid(from, end - from);
        // Markers are searched case-sensitively in the whole line, before it is shortened for
        // display.
        const bool start = !setup.RangeStart.isEmpty() && text.contains(setup.RangeStart);
        const bool stop = !setup.RangeEnd.isEmpty() && text.contains(setup.RangeEnd);
        auto *item = new QListWidgetItem(shortened(text.toString(), kMaxShownLineLength));
        item->setData(kMarkedRole, start || stop);
        LB->addItem(item);
        if (start)
            starts.append(QString::number(line));
        if (stop)
            ends.append(QString::number(line));
        const bool crLf = end + 1 < page.size() && page[end] == u'\r' && page[end + 1] == u'\n';
        from = end + (crLf ? 2 : 1);
        // A final line break yields no extra empty row: "a\n" gives the single row "a".
        if (from >= page.size())
            break;
    }
    // Adding items makes each box's first entry current, which selects that line; so the first end
    // line, if there is one, ends up selected.
    DCComboBox1->addItems(starts);
    DCComboBox2->addItems(ends);
}

void TInetBookSetup::selectLine(const QComboBox *box)
{
    bool ok = false;
    const int line = box->currentText().toInt(&ok);
    // Combo texts are 1-based line numbers; a text that is not a number or lies outside the list
    // is ignored.
    if (!ok || line < 1 || line > LB->count())
        return;
    LB->setCurrentRow(line - 1);
    LB->scrollToItem(LB->item(line - 1), QAbstractItemView::PositionAtCenter);
}

} // namespace telquist
