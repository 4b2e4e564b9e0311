// Filling a list of 10,000 positions and the number conversions, each next to a floor measured
// in the same run (the same work on plain containers / the standard library).
#include "common/Numbers.h"
#include "toolkit/ListViewModel.h"
#include "toolkit/QtBindings.h"

#include <QApplication>
#include <QTreeView>
#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
#include <vector>

namespace {

using app::ListViewModel;

// Six columns, matching the row text and the five sub-items that Fill adds; change both together.
std::vector<app::ListColumn> Columns() {
    return {{"RecordID", 900}, {"Bezeichnung", 3000}, {"Teilenummer", 1500},
            {"Einheit", 800}, {"Menge", 900}, {"Einzelpreis", 1200}};
}

// The batch object is made before Clear and lives to the end of the function, so the clearing and
// all additions fall within it. Clear lets every pass start empty and use the keys K0, K1 and so
// on again.
void Fill(ListViewModel& model, int rows) {
    ListViewModel::BatchUpdate batch(model);
    model.Clear();
    for (int i = 0; i < rows; ++i) {
        const int row = model.Add(QStringLiteral("K%1").arg(i), QString::number(i));
        model.AddSubItem(row, QStringLiteral("Schraube M6"));
        model.AddSubItem(row, QStringLiteral("T-4711"));
        model.AddSubItem(row, QStringLiteral("Stk"));
        model.AddSubItem(row, i + 0.5);
        model.AddSubItem(row, 12.25);
        model.SetTag(row, i);
    }
}

// Floor: the same strings and values into plain structs.
void BM_FloorPlainRows(benchmark::State& state) {
    // The cells are QVariants so that the floor also pays for wrapping texts and numbers.
    struct Row { QString key, text; std::vector<QVariant> cells; };
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<Row> list;
        for (int i = 0; i < rows; ++i) {
            Row r{QStringLiteral("K%1").arg(i), QString::number(i), {}};
            r.cells = {QStringLiteral("Schraube M6"), QStringLiteral("T-4711"), QStringLiteral("Stk"),
                       QVariant(i + 0.5), QVariant(12.25)};
            list.push_back(std::move(r));
        }
        // Keeps the compiler from dropping the list as unused. The list is freed inside the loop,
        // so that time counts as well.
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_FloorPlainRows)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ListFillHeadless(benchmark::State& state) {
    // The model and its columns are set up once, outside the timed loop. From the second pass on,
    // Fill also clears the rows of the pass before.
    ListViewModel model;
    model.SetColumns(Columns());
    for (auto _ : state) Fill(model, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ListFillHeadless)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same fill with a bound, shown tree view reacting to the reset and painting the first page.
void BM_ListFillBoundView(benchmark::State& state) {
    // Declared before the model, so the view outlives the model that gets its address.
    QTreeView view;
    ListViewModel model(&view);
    model.SetColumns(Columns());
    app::BindListView(&view, &model);
    view.resize(800, 600);
    view.show();
    for (auto _ : state) {
        Fill(model, static_cast<int>(state.range(0)));
        model.SetSelected(0);
        // grab renders at once into a pixmap, so the painting falls into the measured time without
        // an event loop.
        view.grab();   // lays out and paints the visible rows
    }
}
BENCHMARK(BM_ListFillBoundView)->Arg(10000)->Unit(benchmark::kMillisecond);

// Fixed numbers, so each benchmark converts the same ones: i = 1 gives 79.19 + 0.333… = 79.523….
// The thirds bring long fractions, and the values stay below 1333.
std::vector<double> Values() {
    std::vector<double> v;
    for (int i = 0; i < 1000; ++i) v.push_back((i * 7919 % 100000) / 100.0 + i / 3.0);
    return v;
}

// Without a format, to_chars writes the shortest text that reads back as the same double, into a
// buffer on the stack and with no allocation.
void BM_FloorToChars(benchmark::State& state) {
    const auto values = Values();
    char buf[64];
    for (auto _ : state)
        for (double d : values) benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, d));
    // Reports the rate in single conversions, as one iteration goes through all 1000 values.
    state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_FloorToChars);

void BM_StrOfNumber(benchmark::State& state) {
    const auto values = Values();
    for (auto _ : state)
        for (double d : values) benchmark::DoNotOptimize(app::StrOfNumber(d));
    state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_StrOfNumber);

void BM_FloorFromChars(benchmark::State& state) {
    // The texts are made before the timed loop. std::to_string writes six decimals, such as
    // 79.523333, and BM_ValOfText parses the same texts.
    std::vector<std::string> texts;
    for (double d : Values()) texts.push_back(std::to_string(d));
    for (auto _ : state)
        for (const auto& t : texts) {
            // from_chars leaves its target unchanged when it fails, so d gets a defined value
            // first.
            double d = 0;
            std::from_chars(t.data(), t.data() + t.size(), d);
            benchmark::DoNotOptimize(d);
        }
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_FloorFromChars);

void BM_ValOfText(benchmark::State& state) {
    // Converted to QString beforehand, so only the parsing is timed.
    std::vector<QString> texts;
    for (double d : Values()) texts.push_back(QString::fromStdString(std::to_string(d)));
    for (auto _ : state)
        for (const auto& t : texts) benchmark::DoNotOptimize(app::ValOfText(t));
    state.SetItemsProcessed(state.iterations() * texts.size());
}
BENCHMARK(BM_ValOfText);

}  // namespace

int main(int argc, char** argv) {
    // Has to precede QApplication, which chooses its platform while it is constructed. Offscreen
    // needs no display; a value that is already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
