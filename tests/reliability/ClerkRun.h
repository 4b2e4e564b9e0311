#pragma once
// Clerks at several editor windows of one order (the real logic and component, each window on a
// connection of its own), driven by a seeded random sequence and checked after every step against a
// plain model: the rows the clerks' acknowledged saves and deletes stored, and per window the
// positions it holds with the fields its clerk typed.
#include "components/db/DbInterfaces.h"

#include <QSet>
#include <QString>
#include <cstdint>

namespace app::test::clerks {

struct RunOptions {
    Dbms dbms = Dbms::SQLite;
    int windows = 2;
    int steps = 300;
    uint32_t seed = 1;
    // Kinds of steps and checks left out, to narrow a failure down (see ClerkModelTest.cpp).
    QSet<QString> without;
};

struct RunResult {
    QString failure;   // empty when every step matched the model; else the seed, the steps and what differed
    QString figures;   // how often the paths that merge, reload or find out were taken
};
RunResult RunClerks(const RunOptions& options);

}  // namespace app::test::clerks
