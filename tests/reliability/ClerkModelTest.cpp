// Two and three clerks at editor windows of one order, each window on a connection of its own,
// driven by a seeded random sequence of what clerks do (add, select, type, tab through, delete one
// or all, save, answer the conflict question, close and reopen) with a COMMIT answer lost now and
// then and rows stored by another program, checked after every step against a plain model of what
// each clerk saved (ClerkRun.cpp). A failure prints the seed and the steps.
//
// The suite runs a fixed seed; scripts/reliability.sh model [STEPS] the long run. Environment:
//   APP7316_MODEL_SEED=N      another seed
//   APP7316_MODEL_STEPS=N     steps per case (default 500)
//   APP7316_MODEL_WITHOUT=a,b leaves kinds out, to narrow a failure down: lost (lost COMMIT answers),
//     foreign (rows of another program), hostile (text in a number column, bytes that are no UTF-8),
//     digits (numbers of 17 significant digits), obstacle (a load that fails as a window opens),
//     wide (a record id outside 32 bits), identical
//     (the same position added in two windows), tab, delete, addselected (typing a new position
//     while a row is selected), emptied (the check that a rebuild without selection empties the fields)
#include "ClerkRun.h"

#include <QString>
#include <gtest/gtest.h>

namespace app::test::clerks {
namespace {

struct Case {
    Dbms dbms;
    int windows;
};

void PrintTo(const Case& c, std::ostream* os) { *os << DbmsName(c.dbms).toStdString() << ", " << c.windows << " windows"; }

class ClerkModel : public ::testing::TestWithParam<Case> {};

int EnvNumber(const char* name, int fallback) {
    bool ok = false;
    const int v = qEnvironmentVariable(name).toInt(&ok);
    return ok && v > 0 ? v : fallback;
}

TEST_P(ClerkModel, EveryStepMatchesWhatTheClerksSaved) {
    RunOptions o;
    o.dbms = GetParam().dbms;
    o.windows = GetParam().windows;
    o.steps = EnvNumber("APP7316_MODEL_STEPS", 500);
    o.seed = static_cast<uint32_t>(EnvNumber("APP7316_MODEL_SEED", 7316));
    for (const QString& kind : qEnvironmentVariable("APP7316_MODEL_WITHOUT").split(u',', Qt::SkipEmptyParts))
        o.without.insert(kind.trimmed());
    const RunResult r = RunClerks(o);
    EXPECT_TRUE(r.failure.isEmpty()) << r.failure.toStdString();
    std::cout << "[ figures ] clerk model " << DbmsName(o.dbms).toStdString() << ", " << o.windows << " windows, seed "
              << o.seed << ", " << o.steps << " steps" << (r.failure.isEmpty() ? "" : " (failed)") << ": "
              << r.figures.toStdString() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Clerks, ClerkModel,
                         ::testing::Values(Case{Dbms::SQLite, 2}, Case{Dbms::SQLite, 3}, Case{Dbms::PostgreSQL, 2}),
                         [](const auto& p) {
                             return DbmsName(p.param.dbms).toStdString() + "_" + std::to_string(p.param.windows) +
                                    "Windows";
                         });

}  // namespace
}  // namespace app::test::clerks
