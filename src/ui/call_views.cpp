/*
 * Builds the call lists. Call-table rows, or single call records, become tree rows with HTML
 * captions and encoded data, grouped under day headers with the newest first. TCallListHandler
 * fills its tree through an enumerator that turns each record into a row with incomingRow or
 * OutgoingCallRow. TViewCalls then adds live calls under the today row, which FillFromTable must
 * have set first. TViewOutCalls is one tool window, reused through a guarded pointer by
 * ShowOutgoingCalls; its keys go through ListWindowKey.
 */
#include "ui/call_views.h"

#include "calllog/call_log.h"
#include "identification/number_rules.h"
#include "tables/virtual_data_set.h"
#include "ui/group_dic.h"
#include "ui/html_text.h"
#include "ui/icons.h"
#include "ui/user_action.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace telquist {

namespace {

constexpr QChar kFieldSeparator(8);

// A field the table lacks reads as empty text.
QString fieldText(TVirtualDataSet &table, QStringView name)
{
    TField *field = table.FindField(name);
    return field ? field->AsString() : QString();
}

QString fieldText(const TField *field)
{
    return field ? field->AsString() : QString();
}

double fieldDate(const TField *field)
{
    // A missing or null field reads as 0, and 0 is what the rows and day grouping treat as "no
    // date".
    return field && !field->IsNull() ? field->AsFloat() : 0;
}

double fieldDate(TVirtualDataSet &table, QStringView name)
{
    return fieldDate(table.FindField(name));
}

// The wall-clock date and time a date-time number stands for. The number counts local days, so
// no time zone is consulted (a look-up per row made filling the list slow).
struct WallClock
{
    QDate date;
    QTime time;
    bool isValid() const { return date.isValid() && time.isValid(); }
};

WallClock wallClock(double number)
{
    // Values that are not finite, or that lie beyond ±3,000,000, give an invalid clock; their rows
    // then show no time.
    if (!std::isfinite(number) || std::abs(number) > 3'000'000)
        return {};
    const double whole = std::trunc(number);
    qint64 ms = std::llround(std::abs(number - whole) * 86'400'000.0);
    qint64 days = qint64(whole);
    // Rounding can reach a full day: 1.9999999999 rounds to 86,400,000 ms and becomes 1899-12-31
    // at 00:00 rather than an invalid time.
    if (ms >= 86'400'000) {
        ms -= 86'400'000;
        ++days;
    }
    return {QDate(1899, 12, 30).addDays(days), QTime::fromMSecsSinceStartOfDay(int(ms))};
}

QString timeText(const WallClock &clock)
{
    // The trailing blank separates the time from the name that follows in a caption. An invalid
    // clock adds nothing, so the caption starts with the name.
    return clock.isValid() ? clock.time.toString(u"hh:mm"_s) + u' ' : QString();
}

// The fields of a call table, looked up once per table instead of once per row.
struct IncomingFields
{
    // A field the table lacks stays a null pointer, and fieldText and fieldDate turn it into empty
    // text or 0.
    explicit IncomingFields(TVirtualDataSet &table)
        : msguid(table.FindField(u"MSGUID"))
        , subject(table.FindField(u"MSGSUBJECT"))
        , from(table.FindField(u"MSGFROM"))
        , account(table.FindField(u"MSGACCOUNT"))
        , address(table.FindField(u"XADRESS"))
        , date(table.FindField(u"DATE"))
    {}
    TField *msguid;
    TField *subject;
    TField *from;
    TField *account;
    TField *address;
    TField *date;
};

// The texts of an incoming call, from a table row or from a call record.
struct IncomingTexts
{
    QString msguid;
    QString subject;
    QString from;
    QString account;
    QString address;
    double dateNumber = 0;
};

IncomingTexts textsOf(const IncomingFields &fields)
{
    return {fieldText(fields.msguid),  fieldText(fields.subject), fieldText(fields.from),
            fieldText(fields.account), fieldText(fields.address), fieldDate(fields.date)};
}

// The public IncomingCallRow overloads below need this before its definition further down.
TNodeData incomingRow(const IncomingTexts &call, const QSet<QString> &ownBook);

} // namespace

// Rows ------------------------------------------------------------------------------------------

bool IsLateImport(const QString &msguid)
{
    // The characters at positions 0, 1, 3, 4, 6, 7, 8 and 9 must all be digits. For example,
    // "01x23y4567…" collects "01234567" and gives true, while "00x00y0000" collects only zeros and
    // gives false. Any non-digit at those positions, or fewer than 10 characters, gives false.
    if (msguid.size() < 10)
        return false;
    QString digits;
    for (int position : {0, 1, 3, 4, 6, 7, 8, 9}) {
        const QChar c = msguid.at(position);
        if (c < u'0' || c > u'9')
            return false;
        digits += c;
    }
    return digits.toLongLong() != 0;
}

TNodeData IncomingCallRow(TVirtualDataSet &table, const QSet<QString> &ownBook)
{
    // Reads the table's current record; the caller positions it.
    return incomingRow(textsOf(IncomingFields(table)), ownBook);
}

TNodeData IncomingCallRow(const QJsonObject &record, const QSet<QString> &ownBook)
{
    // A record without a date gives 0, so its row shows no time and does not count as a late
    // import.
    return incomingRow({CallRecordText(record, u"MSGUID"), CallRecordText(record, u"MSGSUBJECT"),
                        CallRecordText(record, u"MSGFROM"), CallRecordText(record, u"MSGACCOUNT"),
                        CallRecordText(record, u"XADRESS"), CallRecordDate(record).value_or(0)},
                       ownBook);
}

namespace {

TNodeData incomingRow(const IncomingTexts &call, const QSet<QString> &ownBook)
{
    const QString &msguid = call.msguid;
    const QString &subject = call.subject;
    const QString &from = call.from;
    const QString &account = call.account;
    const QString &address = call.address;
    const double dateNumber = call.dateNumber;
    const WallClock date = wallClock(dateNumber);

    QString time = timeText(date);
    // A late import shows its full date and time, not just the time, because it may not belong to
    // the day it is grouped under.
    if (IsLateImport(msguid) && date.isValid()) {
        time = u"<FONT color=\"#FFFFFF\" bgcolor=\"#FF0000\">"_s +
               date.date.toString(u"dd.MM.yyyy"_s) + u' ' + date.time.toString(u"hh:mm"_s) +
               u"</font><font color=\"clred\"> [Ausserhalb der Nutzungszeit]</font> "_s;
    }
    // Names and numbers come from outside (the router, the office suite, web pages): they are
    // shown as text. Only a name the user wrote into the own phone book keeps its markup.
    const QString name =
        ownBook.contains(subject.simplified()) ? OwnBookRowText(subject) : RowText(subject);
    // The address is shown in brackets only when it differs from the sender.
    const QString suffix = address != from ? u" ["_s + RowText(address) + u"]"_s : QString();
    const QString caption = u"<IMG src=\"idx:2\" align=\"top\"> "_s + time + u"<b>"_s + name +
                            u"</b> "_s + u"<b><FONT color=\"#0080FF\">"_s + RowText(from) +
                            u"</FONT></b>"_s + u" <IMG src=\"idx:4\" align=\"top\"> "_s +
                            RowText(account) + suffix;
    TNodeData data;
    data.Caption = CleanCaption(caption);
    // AddCall looks rows up by this key to update a call reported again instead of adding it
    // twice.
    data.Key = msguid;
    // The address is the number that activating or dragging the row uses; the plain subject is its
    // text and the account travels with it.
    data.Data = EncodeData(address, HtmlToPlain(subject), dateNumber, account);
    return data;
}

} // namespace

TNodeData OutgoingCallRow(TVirtualDataSet &table)
{
    const QString type = fieldText(table, u"Type");
    const QString called = fieldText(table, u"Called");
    const QString caller = fieldText(table, u"Caller");
    const QString callerNumber = fieldText(table, u"CallerNumber");
    const QString name = fieldText(table, u"Name");
    const QString duration = fieldText(table, u"Duration");
    const double dateNumber = fieldDate(table, u"DATE");
    const QString time = timeText(wallClock(dateNumber));

    // Type "2" selects the layout with "[Keiner abgenommen]"; every other type, an empty one
    // included, gets the answered layout.
    const bool unanswered = type == u"2"_s;
    // Everything here comes from the router's call list: shown as text.
    QString caption;
    if (unanswered) {
        caption = u"<IMG src=\"idx:3\" align=\"top\"> "_s + time + u"<b>"_s + RowText(called) +
                  u"</b> von "_s + u"<b><FONT color=\"#0080FF\">"_s + RowText(caller) +
                  u"</FONT></b>"_s + u" "_s + RowText(name) +
                  u" <FONT color=\"#FFFFFF\" bgcolor=\"#FF0000\">[Keiner abgenommen]</font>"_s;
    } else {
        caption = u"<IMG src=\"idx:0\" align=\"top\">  "_s + time + u"<b>"_s +
                  RowText(callerNumber) + u"</b> "_s + u"<IMG src=\"idx:6\" align=\"top\"> "_s +
                  u"<b><FONT color=\"#0080FF\">"_s + RowText(called) + u"</FONT></b>"_s + u" "_s +
                  RowText(name) + u" Zeitdauer "_s + RowText(duration);
    }
    TNodeData data;
    data.Caption = CleanCaption(caption);
    // Outgoing rows are keyed by the router list's "ID", not by a message id.
    data.Key = fieldText(table, u"ID");
    // The router lists a missed call with the own line in "Called" and whoever rang in
    // "Caller": calling back dials the caller, not the own line.
    data.Data = unanswered
                    ? EncodeData(caller, HtmlToPlain(data.Caption), dateNumber, called)
                    : EncodeData(called, HtmlToPlain(data.Caption), dateNumber, callerNumber);
    return data;
}

QString TodayCaption()
{
    return u"<font color=\"clred\"><b>Heute</b></Font>"_s;
}

// An invalid day gives an empty caption. The day one before `today` is "Gestern", and other days
// show as day, German month name and two-digit year.
QString DayGroupCaption(const QDate &day, const QDate &today)
{
    if (!day.isValid())
        return {};
    if (day == today)
        return TodayCaption();
    if (day == today.addDays(-1))
        return u"<font color=\"clblue\"><b>Gestern</b></Font>"_s;
    return u"<font color=\"clblue\">"_s + GermanLocale().toString(day, u"dd. MMMM yy"_s) +
           u"</Font>"_s;
}

// Icons -----------------------------------------------------------------------------------------

namespace {

// The rows' icons are drawn at 16 pixels for the screen's pixel ratio.
QPixmap rowIcon(const QString &name)
{
    // Without an application object the icons are drawn at ratio 1.
    return IconPixmap(name, QSize(16, 16), qApp ? qApp->devicePixelRatio() : 1.0);
}

} // namespace

// The order is fixed by the captions: incoming rows use idx:2 and idx:4, and outgoing rows use
// idx:0, idx:3 and idx:6. Reordering the list changes the icons those rows show. The list is built
// once, with the pixel ratio of its first call.
const QList<QPixmap> &IncomingIcons()
{
    static const QList<QPixmap> icons{
        rowIcon(u"telephone-grey"_s),   rowIcon(u"telephone-blue"_s),
        rowIcon(u"telephone-green"_s),  rowIcon(u"telephone-orange"_s),
        rowIcon(u"arrow-right-blue"_s), rowIcon(u"arrow-right-green"_s),
        rowIcon(u"plus-blue"_s)};
    return icons;
}

const QList<QPixmap> &OutgoingIcons()
{
    static const QList<QPixmap> icons{
        rowIcon(u"telephone-blue"_s),    rowIcon(u"telephone-green"_s),
        rowIcon(u"person-navy"_s),       rowIcon(u"cross-red"_s),
        rowIcon(u"arrow-left-green"_s),  rowIcon(u"arrow-right-blue"_s),
        rowIcon(u"arrow-right-green"_s), rowIcon(u"arrow-left-blue"_s)};
    return icons;
}

// Handler ---------------------------------------------------------------------------------------

namespace {

// Feeds TGroupDic one row per record, in the list's kind, from the table the handler is filling.
class TQueryFritzBoxAdressEnumerator : public TCustomQueryDatasetEnumerator
{
public:
    TQueryFritzBoxAdressEnumerator(TCallListHandler::Kind kind, TVirtualDataSet &table,
                                   const QSet<QString> &ownBook)
        : m_kind(kind)
        , m_fields(table)
        , m_ownBook(ownBook)
    {
        setTable(&table);
    }

    void ReadRecord(int recNo, TNodeData &data) override
    {
        // A record number of 0 or less leaves the table where it stands and reads the current
        // record.
        if (recNo > 0)
            m_table->setRecNo(recNo);
        data = m_kind == TCallListHandler::Kind::Incoming
                   ? incomingRow(textsOf(m_fields), m_ownBook)
                   : OutgoingCallRow(*m_table);
        // The date is read from the table's DATE field for both kinds, since m_fields was looked
        // up on the same table.
        m_lastDate = fieldDate(m_fields.date);
    }

    QString GroupField() const override { return u"Date"_s; }
    QString NoGroupCaption() const override { return u"Kein Datum"_s; }

private:
    TCallListHandler::Kind m_kind;
    IncomingFields m_fields;
    // Held by reference: the handler's ownBookNames outlives the enumerator, which lives only
    // inside FillFromTable.
    const QSet<QString> &m_ownBook;
};

} // namespace

TCallListHandler::TCallListHandler(Kind kind, QObject *parent)
    : TCustomDDVSTHandler(parent)
    , m_kind(kind)
{}

// RunFill gets two steps: the first builds the rows, the second expands the today row and the
// first headers once the tree is filled. An inactive table leaves no today row and a count of 0,
// so AddCall then adds nothing.
void TCallListHandler::FillFromTable(TVirtualDataSet &table)
{
    const QDate now = today();
    TQueryFritzBoxAdressEnumerator enumerator(m_kind, table, ownBookNames);
    QList<TTreeNode *> firstHeaders;
    RunFill(
        [&] {
            m_todayRow = nullptr;
            m_callCount = 0;
            if (!table.Active())
                return;
            table.SortOnField(u"DATE", 2, false);
            m_callCount = table.RecordCount();
            // The sort order reads the dates by record number. operator[] gives 0 for a record it
            // has not seen, which sorts it after every dated record.
            std::unordered_map<int, double> dates;
            dates.reserve(std::size_t(m_callCount));
            TGroupDic groups(
                &enumerator, this, [&dates](int a, int b) { return dates[a] > dates[b]; },
                QString::fromUtf16(kDayKeyPrefix));
            groups.todayCaption = TodayCaption();
            bool hasToday = false;
            TField *dateField = table.FindField(u"DATE");
            // The records come newest first, so a day's caption is made once per day.
            QDate captionDay;
            // Starts as the empty caption of an invalid day, so records without a date fall under
            // an empty caption without a call to DayGroupCaption.
            QString caption = DayGroupCaption(captionDay, now);
            table.First();
            while (!table.Eof()) {
                const double number = fieldDate(dateField);
                // A date of 0 becomes an invalid day, not 1899-12-30.
                const QDate day = number != 0 ? wallClock(number).date : QDate();
                hasToday = hasToday || day == now;
                dates[table.RecNo()] = number;
                // For records dated today, today and yesterday, DayGroupCaption runs twice: once
                // for the first record and once for yesterday. The second record keeps the first
                // one's caption.
                if (day != captionDay) {
                    captionDay = day;
                    caption = DayGroupCaption(day, now);
                }
                groups.Add(caption, table);
                table.Next();
            }
            // Without a call today a placeholder row is put at the top level, so AddCall still has
            // a today row to add to. Its empty Data makes ActivateSelected ignore it.
            if (!hasToday) {
                const QString caption =
                    m_kind == Kind::Incoming
                        ? u"<font color=\"clred\"><b>Heute keine Anrufe</b></Font>"_s
                        : u"<font color=\"clred\"><b>Heute keine ausgehenden Anrufe</b></Font>"_s;
                m_todayRow =
                    AddRow(nullptr,
                           TNodeData{caption, GenerateKey(QString::fromUtf16(kDayKeyPrefix)), {}});
            }
            groups.Build();
            // A real today group from the builder replaces the placeholder as the row that AddCall
            // fills and IsFixedRow keeps.
            if (groups.todayRow)
                m_todayRow = groups.todayRow;
            firstHeaders = groups.firstHeaders;
        },
        [&] {
            Expand(m_todayRow);
            for (TTreeNode *header : std::as_const(firstHeaders))
                Expand(header);
        });
}

QString TCallListHandler::GetDisplayText(const TTreeNode *node, const QString &caption) const
{
    // Only headers get the count: for example, a day with three children shows its caption and the
    // count text for 3 calls.
    if (!IsHeader(node))
        return caption;
    if (m_kind == Kind::Incoming)
        return caption + HeaderCountText(node->childCount(), u"Ein Anruf"_s, u"Anrufe"_s);
    return caption +
           HeaderCountText(node->childCount(), u"Ein ausgehender Anruf"_s, u"ausgehende Anrufe"_s);
}

void TCallListHandler::GetDragContent(const TNodeData &data, QString &plainText,
                                      QString &html) const
{
    const TDecodedData decoded = DecodeData(data.Data);
    // A number keeps only what can be dialled.
    plainText = DialableNumber(decoded.Number);
    // An e-mail address or a name has no digits to dial; it is dragged as it is.
    if (plainText.isEmpty())
        plainText = decoded.Number;
    html = u"<FONT color=\"#0080FF\">"_s + data.Caption + u"</Font>"_s;
}

void TCallListHandler::ActivateSelected()
{
    const TTreeNode *node = SelectedNode();
    // A header carries no call; activating it would only empty the owner's number field.
    if (!node || node->data().Data.isEmpty() || !OnActivate)
        return;
    const TDecodedData decoded = DecodeData(node->data().Data);
    OnActivate(decoded.Number, decoded.Text);
}

bool TCallListHandler::IsFixedRow(const TTreeNode *node) const
{
    // The today row stays fixed, the placeholder as well as a real day group.
    return node && node == m_todayRow;
}

QString TCallListHandler::GetFilterText(const TNodeData &data) const
{
    // Filtering matches the caption's visible text, so markup such as colour tags never matches a
    // typed filter.
    return HtmlToPlain(data.Caption);
}

// Incoming view ---------------------------------------------------------------------------------

TViewCalls::TViewCalls(QWidget *parent)
    : QWidget(parent)
    , m_handler(new TCallListHandler(TCallListHandler::Kind::Incoming, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_handler->setImageList(IncomingIcons());
    m_handler->AttachTo(this);
    // Marks are shown or cleared by the shared user action, which calls SetMarks.
    TUserAction2::Instance().SetTarget(this,
                                       [this](bool show, bool clear) { SetMarks(show, clear); });
}

TViewCalls::~TViewCalls()
{
    // Runs in the destructor body, while the handler and its tree still exist; child objects are
    // deleted only after it.
    m_handler->Clear();
}

void TViewCalls::Refill(TVirtualDataSet &table)
{
    m_handler->FillFromTable(table);
}

void TViewCalls::AddCall(const QJsonObject &record)
{
    // Before the first fill there is no today row, and the call is not shown.
    TTreeNode *today = m_handler->m_todayRow;
    if (!today || !IsCallRecord(record))
        return;
    const TNodeData data = IncomingCallRow(record, m_handler->ownBookNames);
    // A row without a key is always added; a row with a known key is updated in place.
    TTreeNode *node = data.Key.isEmpty() ? nullptr : m_handler->FindByKey(data.Key);
    if (node)
        m_handler->UpdateRow(node, data);
    else
        node = m_handler->AddRow(today, data, 0);
    m_handler->AddMark(node);
    m_handler->Expand(today);
    m_handler->SelectNode(node);
    // A placeholder today row, captioned "Heute keine Anrufe", becomes "Heute" once it holds a
    // call.
    if (today->data().Caption != TodayCaption()) {
        TNodeData header = today->data();
        header.Caption = TodayCaption();
        m_handler->UpdateRow(today, header);
    }
}

TDecodedData TViewCalls::SelectedCall() const
{
    const auto data = m_handler->SelectedNodeData();
    // With nothing selected the result is an empty decoded record.
    return data ? DecodeData(data->Data) : TDecodedData{};
}

QString TViewCalls::RecentCallsText(int limit) const
{
    QStringList lines;
    // With a limit of 0 or less the text is empty.
    if (limit <= 0)
        return {};
    const QList<TTreeNode *> rows = m_handler->RowsInTreeOrder();
    for (const TTreeNode *node : rows) {
        // Rows whose decoded date is 0 are skipped, and `limit` counts only the rows taken.
        if (DecodeData(node->data().Data).Date == 0)
            continue;
        QString line = node->data().Data;
        // Line breaks inside a row's data become "<br>", so each call takes one line of the CR
        // LF-joined result.
        line.replace(u"\r\n"_s, u"<br>"_s);
        lines << line;
        if (lines.size() >= limit)
            break;
    }
    return lines.join(u"\r\n"_s);
}

void TViewCalls::SetMarks(bool show, bool clear)
{
    m_handler->SetMarksVisible(show);
    if (clear)
        m_handler->ClearMarks();
}

int TViewCalls::CallCount() const
{
    return m_handler->CallCount();
}

void TViewCalls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_handler->Resize();
}

// Outgoing window -------------------------------------------------------------------------------

namespace {
// A guarded pointer: it turns null when the window is deleted on close, so the next
// ShowOutgoingCalls builds a new window.
QPointer<TViewOutCalls> g_outCalls;
} // namespace

TViewOutCalls *TViewOutCalls::Instance()
{
    return g_outCalls.data();
}

TViewOutCalls::TViewOutCalls(QWidget *mainForm)
    : QWidget(mainForm, Qt::Tool)
    , m_handler(new TCallListHandler(TCallListHandler::Kind::Outgoing, this))
    , m_mainForm(mainForm)
{
    // Closing deletes the window, and with it the table and callbacks it holds.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"Fritz!Box ausgehende Rufe"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    EDNUM = new QLineEdit(this);
    EDNUM->setObjectName(u"EDNUM"_s);
    QFont font(u"Tahoma"_s);
    font.setPixelSize(13);
    font.setBold(true);
    EDNUM->setFont(font);
    // The field and the tree both send their keys to eventFilter and so to ListWindowKey.
    EDNUM->installEventFilter(this);
    FlatSpeedButton1 = new QToolButton(this);
    FlatSpeedButton1->setObjectName(u"FlatSpeedButton1"_s);
    FlatSpeedButton1->setAutoRaise(true);
    FlatSpeedButton1->setText(u"\u21BB"_s);
    FlatSpeedButton1->setToolTip(u"Neu lesen (F5)"_s);
    connect(FlatSpeedButton1, &QToolButton::clicked, this, &TViewOutCalls::reload);
    top->addWidget(EDNUM, 1);
    top->addWidget(FlatSpeedButton1);
    layout->addLayout(top);
    m_handler->setImageList(OutgoingIcons());
    m_handler->AttachTo(this);
    m_handler->tree()->installEventFilter(this);
}

TViewOutCalls::~TViewOutCalls()
{
    m_handler->Clear();
}

TViewOutCalls *
TViewOutCalls::ShowOutgoingCalls(QWidget *mainForm, std::shared_ptr<TVirtualDataSet> table,
                                 std::function<void(QWidget *, int)> reload,
                                 std::function<void(const QString &, const QString &)> activate)
{
    // An open window is reused; each call replaces its main form, reload callback and table.
    if (!g_outCalls)
        g_outCalls = new TViewOutCalls(mainForm);
    TViewOutCalls *view = g_outCalls.data();
    view->m_mainForm = mainForm;
    view->m_reload = std::move(reload);
    view->m_table = std::move(table);
    // A null table leaves the rows already shown as they are.
    if (view->m_table)
        view->m_handler->FillFromTable(*view->m_table);
    // Set after the fill, so the old activation callback is kept during the refill.
    view->m_handler->OnActivate = std::move(activate);
    PlaceLeftOf(view, mainForm);
    return view;
}

// The window gets 70% of the main window's width and all of its height, to its left. With the main
// window 1000 wide at left 300, the window is 700 wide at x = −400. It is then moved right to the
// screen's left edge, so it overlaps the main window.
void PlaceLeftOf(QWidget *window, QWidget *mainForm)
{
    if (mainForm) {
        const QRect main = mainForm->frameGeometry();
        const int width = int(std::lround(mainForm->width() * 0.7));
        window->resize(width, mainForm->height());
        window->move(main.left() - width, main.top());
    }
    window->show();
    window->raise();
    window->activateWindow();
    // Keep it fully on the screen the main window is on.
    QScreen *screen =
        mainForm && mainForm->screen() ? mainForm->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        QRect frame = window->frameGeometry();
        if (frame.left() < area.left())
            frame.moveLeft(area.left());
        if (frame.right() > area.right())
            frame.moveRight(area.right());
        if (frame.top() < area.top())
            frame.moveTop(area.top());
        if (frame.bottom() > area.bottom())
            frame.moveBottom(area.bottom());
        window->move(frame.topLeft());
    }
}

// The main form is passed as the guarded pointer holds it, so it is null once that form is gone.
void TViewOutCalls::reload()
{
    if (m_reload)
        m_reload(m_mainForm.data(), 0);
}

// Returns true when the key was used. F5 without a reload callback is left to others. Escape
// clears only the filter in the field and closes the window elsewhere. After a plain key with a
// code of 32 to 255, or Backspace, is released in the field, the list is filtered by the field's
// text. Keys held with Shift, Alt or Control do not filter.
bool ListWindowKey(QWidget *window, TCustomDDVSTHandler *handler, QLineEdit *field,
                   QObject *watched, QEvent *event, const std::function<void()> &reload)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_F5:
            if (!reload)
                return false;
            reload();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            handler->ActivateSelected();
            return true;
        case Qt::Key_Escape:
            if (watched == field) {
                // The field keeps its text; only the filter goes.
                handler->SetFilter(QString());
                return true;
            }
            window->close();
            return true;
        default:
            break;
        }
    } else if (event->type() == QEvent::KeyRelease && watched == field) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool plainKey =
            (key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier)) == 0;
        if (plainKey &&
            (key->key() == Qt::Key_Backspace || (key->key() >= 32 && key->key() <= 255)))
            handler->SetFilter(field->text());
    }
    return false;
}

bool TViewOutCalls::eventFilter(QObject *watched, QEvent *event)
{
    if (ListWindowKey(this, m_handler, EDNUM, watched, event, [this] { reload(); }))
        return true;
    return QWidget::eventFilter(watched, event);
}

// Handles the keys that reach the window itself rather than the field or the tree, with the same
// meanings as in ListWindowKey.
void TViewOutCalls::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_F5:
        reload();
        return;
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

void TViewOutCalls::wheelEvent(QWheelEvent *event)
{
    // A wheel turn the handler does not use goes to the widget's default handling.
    if (!m_handler->FormMouseWheel(event))
        QWidget::wheelEvent(event);
}

void TViewOutCalls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The handler's tree is resized after the widget has taken its new size.
    m_handler->Resize();
}

} // namespace telquist
