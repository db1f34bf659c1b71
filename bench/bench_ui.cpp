// The incoming calls list with a full call log (1 600 calls over about two months), each
// measurement beside a reference taken in the same run:
//
//   Refill        TViewCalls::Refill of the table and the paint of the visible rows
//   vs. LoadLog   the same call table loaded from its data file (OpenStructureText+LoadDataFile)
//   SetFilter     a 4-character filter text set on the list (the work behind one keystroke in
//                 the number field) and the repaint of the filtered list
//   Keystroke     one key typed into the main window's number field (a digit, then Backspace,
//                 in turn) until the filtered list is painted: the window with the same log
//   vs. SetFilterUncached  the same filter texts on the same list, every row stemmed again for
//                 every filter (the list without the stems it keeps; the rows shown are laid out
//                 again too)
//   vs. StemScan  a plain linear scan: stem every row's plain caption and test containment
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
//   build/default/bench/bench_ui [--calls=N] [benchmark options]

#include "base/date_time.h"
#include "base/stemmer.h"
#include "calllog/call_log.h"
#include "core/telquist_core.h"
#include "settings/data_folder.h"
#include "tables/virtual_data_set.h"
#include "ui/call_views.h"
#include "ui/html_text.h"
#include "ui/main_window.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

using namespace telquist;
using namespace Qt::StringLiterals;

namespace {

constexpr const char16_t *kFirstNames[] = {u"Hans",   u"Grete", u"Jürgen", u"Anna",  u"Klaus",
                                           u"Sabine", u"Uwe",   u"Monika", u"Peter", u"Ute"};
constexpr const char16_t *kLastNames[] = {
    u"Müller", u"Schmidt", u"Schneider", u"Fischer",  u"Weber",    u"Meyer",
    u"Wagner", u"Becker",  u"Schulz",    u"Hoffmann", u"Schäfer",  u"Koch",
    u"Bauer",  u"Richter", u"Klein",     u"Wolf",     u"Schröder", u"Neumann"};
constexpr const char16_t *kFirms[] = {u"", u"", u"", u" GmbH", u" &amp; Söhne", u" Bau AG"};

std::unique_ptr<TVirtualDataSet> makeCallLog(int calls)
{
    std::mt19937 dice(4711);
    const auto pick = [&dice](auto &list) {
        return QString::fromUtf16(list[dice() % std::size(list)]);
    };
    auto table = std::make_unique<TVirtualDataSet>();
    OpenCallTable(*table);
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < calls; ++i) {
        const QString number =
            u"0%1 %2"_s.arg(30 + int(dice() % 900)).arg(dice() % 9000000 + 100000);
        const QString name = pick(kFirstNames) + u' ' + pick(kLastNames) + pick(kFirms);
        const QDateTime when = now.addSecs(-qint64(i) * 3600 - qint64(dice() % 3000));
        table->Append();
        table->FieldByName(u"MSGUID").setAsString(u"Call-%1"_s.arg(i, 8, 16, QChar(u'0')));
        table->FieldByName(u"MSGSUBJECT").setAsString(name);
        table->FieldByName(u"MSGFROM").setAsString(number);
        table->FieldByName(u"MSGACCOUNT").setAsString(u"030 1234567"_s);
        table->FieldByName(u"XADRESS").setAsString(number);
        table->FieldByName(u"DATE").setAsFloat(toDateTimeNumber(when));
        table->Post();
    }
    return table;
}

struct Fixture
{
    std::unique_ptr<TVirtualDataSet> table;
    QString dataFile;
    std::unique_ptr<TViewCalls> view;
    std::unique_ptr<TelquistCore> core;
    std::unique_ptr<TTelquistMainForm> window;
};

Fixture *g_fixture = nullptr;

void paintList(TViewCalls &view)
{
    view.handler()->tree()->viewport()->repaint();
}

void benchLoadLog(benchmark::State &state)
{
    for (auto _ : state) {
        TVirtualDataSet table;
        table.OpenStructureText(CallTableStructure());
        table.LoadDataFile(g_fixture->dataFile);
        benchmark::DoNotOptimize(table.RecordCount());
    }
}

void benchRefill(benchmark::State &state)
{
    TViewCalls &view = *g_fixture->view;
    for (auto _ : state) {
        view.Refill(*g_fixture->table);
        paintList(view);
    }
}

const QString kFilters[] = {u"Müll"_s, u"Schm"_s};

// The same filter texts in the same order; `cached` keeps the rows' stems from one filter to the
// next as the list does, otherwise every row is stemmed again for every filter.
void setFilters(benchmark::State &state, bool cached)
{
    TViewCalls &view = *g_fixture->view;
    view.Refill(*g_fixture->table);
    int turn = 0;
    for (auto _ : state) {
        if (!cached) {
            // Setting each row's data anew drops its stem, and also its laid-out height: the
            // rows the filter shows are laid out again as well.
            state.PauseTiming();
            TCustomDDVSTHandler *list = view.handler();
            for (TTreeNode *node : list->RowsInTreeOrder())
                list->UpdateRow(node, node->data());
            state.ResumeTiming();
        }
        view.handler()->SetFilter(kFilters[turn++ % 2]);
        paintList(view);
    }
    view.handler()->SetFilter(QString());
}

void benchSetFilter(benchmark::State &state)
{
    setFilters(state, true);
}

void benchSetFilterUncached(benchmark::State &state)
{
    setFilters(state, false);
}

void typeKey(QWidget *field, Qt::Key key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
}

void benchKeystroke(benchmark::State &state)
{
    TTelquistMainForm *window = g_fixture->window.get();
    if (!window) {
        state.SkipWithError("the window did not show the call log");
        return;
    }
    QLineEdit *field = window->EDNUM;
    field->setFocus();
    field->clear();
    for (const QChar c : u"030"_s)
        typeKey(field, Qt::Key(c.unicode()), QString(c));
    TCustomDDVSTHandler *list = window->findChild<TViewCalls *>()->handler();
    QTreeView *tree = list->tree();
    // The typed number must really filter the list, or this measures nothing.
    const qsizetype shown = list->VisibleRows().size();
    typeKey(field, Qt::Key_1, u"1"_s);
    const qsizetype narrowed = list->VisibleRows().size();
    typeKey(field, Qt::Key_Backspace, QString());
    if (narrowed >= shown || narrowed == 0) {
        state.SkipWithError("typing into the number field did not filter the list");
        return;
    }
    state.counters["rows"] = double(shown);
    state.counters["rows after the key"] = double(narrowed);
    bool add = true;
    for (auto _ : state) {
        if (add)
            typeKey(field, Qt::Key_1, u"1"_s);
        else
            typeKey(field, Qt::Key_Backspace, QString());
        add = !add;
        tree->viewport()->repaint();
    }
    field->clear();
}

void benchStemScan(benchmark::State &state)
{
    TViewCalls &view = *g_fixture->view;
    view.Refill(*g_fixture->table);
    const QList<TTreeNode *> rows = view.handler()->RowsInTreeOrder();
    int turn = 0;
    for (auto _ : state) {
        const QString needle = Stem(kFilters[turn++ % 2].toLower());
        int hits = 0;
        for (const TTreeNode *node : rows)
            hits += Stem(HtmlToPlain(node->data().Caption).toLower()).contains(needle);
        benchmark::DoNotOptimize(hits);
    }
}

class TimeReporter : public benchmark::ConsoleReporter
{
public:
    TimeReporter()
        : ConsoleReporter(OO_Tabular)
    {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double time(const char *name) const
    {
        const auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    int calls = 1'600;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--calls=", 8) == 0)
            calls = std::max(1, std::atoi(argv[i] + 8));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir folder;
    Fixture fixture;
    fixture.table = makeCallLog(calls);
    fixture.dataFile = folder.path() + u"/current.file"_s;
    if (!folder.isValid() || !fixture.table->SaveDataFile(fixture.dataFile)) {
        std::fprintf(stderr, "could not write the call table\n");
        return 1;
    }
    // The window reads the same log from a data folder of its own; it has no router set up, so
    // its start-up notice is answered by the message hook.
    QTemporaryDir root;
    qputenv("TELQUIST_DATA_ROOT", root.path().toUtf8());
    qputenv("TELQUIST_TEMP_ROOT", (root.path() + u"/temp"_s).toUtf8());
    qputenv("TELQUIST_SILENT", "1");
    TTelquistMainForm::messageHook = [](const QString &, bool) { return false; };
    const QString callLog = CallLogFolder(DataFolder());
    QDir().mkpath(callLog);
    if (!fixture.table->SaveDataFile(callLog + u"current.file"_s)) {
        std::fprintf(stderr, "could not write the window's call table\n");
        return 1;
    }
    // Without a router the window opens its settings on the first start, as a modal dialog;
    // no one is there to close it, so it is closed here.
    QTimer closeDialogs;
    QObject::connect(&closeDialogs, &QTimer::timeout, [] {
        if (QWidget *dialog = QApplication::activeModalWidget())
            dialog->close();
    });
    closeDialogs.start(50);
    {
        fixture.core = std::make_unique<TelquistCore>(DataFolder());
        auto window = std::make_unique<TTelquistMainForm>(*fixture.core);
        QEventLoop wait;
        bool shown = false;
        QObject::connect(window.get(), &TTelquistMainForm::callsShown, &wait, [&] {
            shown = true;
            wait.quit();
        });
        QTimer::singleShot(30'000, &wait, &QEventLoop::quit);
        window->show();
        if (!shown)
            wait.exec();
        if (shown)
            fixture.window = std::move(window);
    }

    fixture.view = std::make_unique<TViewCalls>();
    fixture.view->resize(420, 700);
    fixture.view->show();
    QApplication::processEvents();
    g_fixture = &fixture;

    const struct
    {
        const char *name;
        void (*run)(benchmark::State &);
    } benches[] = {{"LoadLog", benchLoadLog},     {"Refill", benchRefill},
                   {"StemScan", benchStemScan},   {"SetFilterUncached", benchSetFilterUncached},
                   {"SetFilter", benchSetFilter}, {"Keystroke", benchKeystroke}};
    for (const auto &bench : benches) {
        benchmark::RegisterBenchmark(bench.name, bench.run)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
    }
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ratio = [&](const char *a, const char *b) {
        const double ta = reporter.time(a);
        const double tb = reporter.time(b);
        if (ta <= 0 || tb <= 0)
            std::printf("  %-9s / %-9s not measured\n", a, b);
        else
            std::printf("  %-9s / %-9s %.2f (%.3f ms vs. %.3f ms)\n", a, b, ta / tb, ta, tb);
    };
    std::printf("\nSummary (%d calls; time ratios, same run; below 1 is faster than the "
                "reference)\n",
                calls);
    ratio("Refill", "LoadLog");
    ratio("SetFilter", "SetFilterUncached");
    ratio("SetFilter", "StemScan");
    ratio("Keystroke", "StemScan");
    g_fixture = nullptr;
    fixture.window.reset();
    return 0;
}
