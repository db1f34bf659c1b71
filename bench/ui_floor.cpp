// The floor of a desktop program's start: a minimal Qt program that shows one QTreeView with as
// many rows as the call list holds (three text columns, like a call's time, number and name) and
// reports when its first frame has been painted, in the same way as the program's own
// TELQUIST-PAINTED line. bench/ui-start runs it beside the program.
//
//   build/default/bench/ui_floor [ROWS]          (default 1600)

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

class FirstFrame final : public QObject
{
public:
    explicit FirstFrame(QElapsedTimer &sinceStart)
        : m_sinceStart(sinceStart)
    {}

    bool eventFilter(QObject * /*watched*/, QEvent *event) override
    {
        // The window paints in answer to an update request; once that has been handled, the
        // frame is done.
        if (!m_done && event->type() == QEvent::UpdateRequest) {
            m_done = true;
            QTimer::singleShot(0, this, [this] {
                std::printf("FLOOR-PAINTED %lld ms\n",
                            static_cast<long long>(m_sinceStart.elapsed()));
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    QElapsedTimer &m_sinceStart;
    bool m_done = false;
};

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1600;

    QStandardItemModel model(rows, 3);
    for (int row = 0; row < rows; ++row) {
        model.setItem(row, 0,
                      new QStandardItem(QStringLiteral("%1.%2.2026 %3:%4")
                                            .arg(1 + row % 28, 2, 10, QLatin1Char('0'))
                                            .arg(1 + row % 12, 2, 10, QLatin1Char('0'))
                                            .arg(row % 24, 2, 10, QLatin1Char('0'))
                                            .arg(row % 60, 2, 10, QLatin1Char('0'))));
        model.setItem(row, 1, new QStandardItem(QStringLiteral("030 %1").arg(1000000 + row * 37)));
        model.setItem(row, 2, new QStandardItem(QStringLiteral("Anrufer %1").arg(row)));
    }
    QTreeView view;
    view.setRootIsDecorated(false);
    view.setUniformRowHeights(true);
    view.setModel(&model);
    view.resize(420, 700);

    FirstFrame firstFrame(sinceStart);
    app.installEventFilter(&firstFrame);
    view.show();
    return app.exec();
}
