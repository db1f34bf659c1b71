// XML-to-JSON throughput on the router's largest answers: a phone book of several thousand
// contacts and a call list of a few hundred calls, both made by the router simulator's own code
// (bench/router_documents.py). Beside the converter, which reads with expat, the same conversion
// read with QXmlStreamReader as it was done before (tests/support/qt_xml_to_json.cpp); both must
// give the same JSON, and the ratio new/old says how much faster the expat-based one is.
//
//   build/default/bench/bench_xml_to_json [--contacts=N] [--calls=N] [benchmark options]
//
// Three repetitions unless --benchmark_repetitions says otherwise. Rates are per second of CPU
// time, which other work on the machine disturbs less than the wall clock. The summary at the end
// gives MB/s (10^6 bytes of XML; the table above it counts in 2^20) and the ratio, each as
// min/median/max over the repetitions; the ratio pairs the repetitions of the two sides in the
// order they ran.

#include "net/json_path.h"
#include "net/xml_to_json.h"
#include "support/qt_xml_to_json.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace telquist;

namespace {

struct Document
{
    const char *name;
    const char *kind;     // what bench/router_documents.py makes
    int count;            // contacts or calls
    const char *elements; // the path to the contacts or calls in the converted document
    QByteArray xml;
};

QByteArray routerDocument(const char *kind, int count)
{
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(TELQUIST_SOURCE_DIR "/bench/router_documents.py"),
                  QString::fromLatin1(kind), QString::number(count)});
    if (!python.waitForFinished(300000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0)
        return {};
    return python.readAllStandardOutput();
}

void convert(benchmark::State &state, const QByteArray &xml)
{
    for (auto _ : state) {
        QString json = XmlToJson(xml);
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(state.iterations() * xml.size());
}

void convertWithQtReader(benchmark::State &state, const QByteArray &xml)
{
    for (auto _ : state) {
        QString json = test::qtXmlToJson(xml);
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(state.iterations() * xml.size());
}

double extreme(const std::vector<double> &values, bool largest)
{
    return largest ? *std::max_element(values.begin(), values.end())
                   : *std::min_element(values.begin(), values.end());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// Keeps the rate of every repetition, by benchmark name, in the order they ran.
class RateReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration &&
                !run.error_occurred)
                rates[run.run_name.function_name].push_back(it->second.value / 1e6);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> rates;
};

std::string spread(const std::vector<double> &values, const char *format)
{
    char text[96];
    const std::string f = std::string(format) + " / " + format + " / " + format;
    std::snprintf(text, sizeof text, f.c_str(), extreme(values, false), median(values),
                  extreme(values, true));
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    int contacts = 5000;
    int calls = 400;
    bool repetitionsGiven = false;
    std::vector<char *> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--contacts=", 11) == 0)
            contacts = std::max(1, std::atoi(argv[i] + 11));
        else if (std::strncmp(argv[i], "--calls=", 8) == 0)
            calls = std::max(1, std::atoi(argv[i] + 8));
        else
            arguments.push_back(argv[i]);
        repetitionsGiven =
            repetitionsGiven || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    }
    char threeRepetitions[] = "--benchmark_repetitions=3";
    if (!repetitionsGiven)
        arguments.push_back(threeRepetitions);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    QCoreApplication app(count, arguments.data());

    std::vector<Document> documents{
        {"phonebook", "phonebook", contacts, "phonebook contact", {}},
        {"calllist", "calllist", calls, "Call", {}},
    };
    for (Document &document : documents) {
        document.xml = routerDocument(document.kind, document.count);
        // A document the converter refuses would be measured at the speed of its first error.
        const std::optional<QJsonObject> root = xmlToJsonObject(document.xml);
        if (!root ||
            jsonElements(JsonPathValue(*root, QString::fromLatin1(document.elements))).size() !=
                document.count) {
            std::fprintf(stderr, "bench/router_documents.py %s %d gave no usable document\n",
                         document.kind, document.count);
            return 1;
        }
        if (XmlToJson(document.xml) != test::qtXmlToJson(document.xml)) {
            std::fprintf(stderr, "the two converters disagree on %s\n", document.name);
            return 1;
        }
        const QByteArray &xml = document.xml;
        const auto statistics = [](benchmark::internal::Benchmark *benchmark) {
            benchmark->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("min",
                                    [](const std::vector<double> &v) { return extreme(v, false); })
                ->ComputeStatistics("max",
                                    [](const std::vector<double> &v) { return extreme(v, true); });
        };
        statistics(
            benchmark::RegisterBenchmark((std::string("xml_to_json/") + document.name).c_str(),
                                         [&xml](benchmark::State &state) { convert(state, xml); }));
        statistics(benchmark::RegisterBenchmark(
            (std::string("qt_xml_to_json/") + document.name).c_str(),
            [&xml](benchmark::State &state) { convertWithQtReader(state, xml); }));
    }

    benchmark::Initialize(&count, arguments.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nMB/s of XML, min / median / max over the repetitions\n");
    std::printf("%-22s %9s  %-24s %-24s %s\n", "document", "bytes", "expat (new)",
                "QXmlStreamReader (old)", "ratio new/old");
    for (const Document &document : documents) {
        const std::vector<double> &converter =
            reporter.rates[std::string("xml_to_json/") + document.name];
        const std::vector<double> &reader =
            reporter.rates[std::string("qt_xml_to_json/") + document.name];
        const std::size_t pairs = std::min(converter.size(), reader.size());
        if (pairs == 0)
            continue;
        std::vector<double> ratios;
        for (std::size_t n = 0; n < pairs; ++n)
            ratios.push_back(converter[n] / reader[n]);
        const std::string label =
            std::string(document.name) + " (" + std::to_string(document.count) + ")";
        std::printf("%-22s %9lld  %-24s %-24s %s\n", label.c_str(),
                    static_cast<long long>(document.xml.size()), spread(converter, "%.1f").c_str(),
                    spread(reader, "%.1f").c_str(), spread(ratios, "%.2f").c_str());
    }
    return 0;
}
