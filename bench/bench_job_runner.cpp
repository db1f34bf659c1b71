// Round trip of small jobs through the job runner (Run → worker → delivery on the event-loop
// thread) against the least any such runner must do: a bare QThreadPool of the same size whose
// tasks post one queued call back. Prints jobs/s of both and their ratio.
//
//   build/default/bench/bench_job_runner [--jobs=N] [benchmark options]

#include "jobs/api_access.h"
#include "jobs/job_registry.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

using namespace telquist;

namespace {

// Jobs per timed round for both benchmarks. main sets it from --jobs=N before any benchmark runs,
// and both delivery callbacks compare their count against it to end the round.
int g_jobs = 100'000;

class TTinyJob : public TCustomDataObj
{
    TELQUIST_JOB_CLASS(TTinyJob)
public:
    using TCustomDataObj::TCustomDataObj;
    // Execute only sets a result with status 200 and does no other work, so the round trip
    // measures what the runner itself costs.
    void Execute(TRAClient *) override { SetResult(200, {}, {}, {}, false); }
};

// Each round hands g_jobs jobs to the runner, then runs a local event loop until OnDone has fired
// g_jobs times. Deliveries reach the callback through that loop, and the loop ends the round.
void BM_RunnerRoundTrip(benchmark::State &state)
{
    TAPIAccess runner;
    int delivered = 0;
    QEventLoop loop;
    runner.OnDone = TJobDoneEvent(&runner, [&](TCustomDataObj &job, const QString &) {
        benchmark::DoNotOptimize(job.Outcome.OK);
        // The last delivery of the round ends the exec below.
        if (++delivered == g_jobs)
            loop.quit();
    });
    const QString name = TTinyJob::staticClassName();
    for (auto _ : state) {
        delivered = 0;
        TTinyJob prototype;
        for (int i = 0; i < g_jobs; ++i)
            runner.Run(prototype, name);
        // exec is skipped when every job was already delivered. The quit has then already happened
        // before exec started, so the loop would wait with nothing left to end it.
        if (delivered < g_jobs)
            loop.exec();
    }
    state.SetItemsProcessed(state.iterations() * g_jobs);
}

// The baseline: the same pool size, one heap object handed to a worker and posted back.
void BM_BareThreadPoolQueuedCall(benchmark::State &state)
{
    // The pool gets the runner's own worker count, so the two benchmarks differ only in the
    // runner's work.
    QThreadPool pool;
    pool.setMaxThreadCount(TAPIAccess::kMaxWorkers);
    QObject receiver;
    int delivered = 0;
    QEventLoop loop;
    for (auto _ : state) {
        delivered = 0;
        for (int i = 0; i < g_jobs; ++i) {
            pool.start([&receiver, &delivered, &loop] {
                auto payload = std::make_shared<TTinyJob>();
                payload->SetResult(200, {}, {}, {}, false);
                // receiver lives on the main thread, so the queued lambda runs there inside
                // loop.exec. The captured shared_ptr keeps the payload alive until that call has
                // run.
                QMetaObject::invokeMethod(
                    &receiver,
                    [payload, &delivered, &loop] {
                        benchmark::DoNotOptimize(payload->Outcome.OK);
                        if (++delivered == g_jobs)
                            loop.quit();
                    },
                    Qt::QueuedConnection);
            });
        }
        if (delivered < g_jobs)
            loop.exec();
    }
    state.SetItemsProcessed(state.iterations() * g_jobs);
}

// Both benchmarks use the same registration options. These options also form the names that main
// looks up in the reporter's rates.
BENCHMARK(BM_RunnerRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BareThreadPoolQueuedCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

class RateReporter : public benchmark::ConsoleReporter
{
public:
    // Before printing as the console reporter does, it keeps items_per_second for each benchmark,
    // keyed by its full name. Aggregate rows are left out.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char **argv)
{
    // --jobs= is read before benchmark::Initialize sees the arguments. Text that atoi cannot read
    // gives 0, and max turns that into 1.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--jobs=", 7) == 0)
            g_jobs = std::max(1, std::atoi(argv[i] + 7));
    }
    QCoreApplication app(argc, argv);
    // Registration runs before any benchmark, since BM_RunnerRoundTrip hands the runner TTinyJob's
    // class name.
    RegisterJobClass<TTinyJob>();
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // These keys are the names the library builds from Iterations(5) and UseRealTime(). If the
    // registration options change, these keys must change too. Otherwise operator[] yields 0 and
    // the summary is not printed.
    const double runner = reporter.rates["BM_RunnerRoundTrip/iterations:5/real_time"];
    const double bare = reporter.rates["BM_BareThreadPoolQueuedCall/iterations:5/real_time"];
    if (runner > 0 && bare > 0) {
        std::printf("\n%d jobs per round\nrunner:   %.0f jobs/s\nbaseline: %.0f jobs/s\n"
                    "ratio runner/baseline: %.2f\n",
                    g_jobs, runner, bare, runner / bare);
    }
    return 0;
}
