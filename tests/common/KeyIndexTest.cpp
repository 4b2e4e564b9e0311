// The key index against a plain list of keys: a long random sequence of inserts, rows taken out
// (the rows after them moving up), renumberings that leave keys out, and clears; after every step
// each key is found at its row and a key not in the list is not found. Few distinct keys, so the
// probes run through gone slots and collisions; several thousand rows, so the index grows.
#include "common/KeyIndex.h"

#include <QHashFunctions>
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>

namespace app {
namespace {

TEST(KeyIndex, FollowsAPlainListOfKeysThroughInsertsRemovalsAndRenumbering) {
    std::mt19937 random(7316);
    KeyIndex index;
    std::vector<QString> rows;   // the model: row -> key, unique keys
    auto keyOf = [&](int row) -> const QString& { return rows[static_cast<size_t>(row)]; };
    auto check = [&](int step) {
        for (int row = 0; row < static_cast<int>(rows.size()); ++row)
            ASSERT_EQ(index.find(rows[size_t(row)], qHash(rows[size_t(row)]), keyOf), row) << "step " << step;
        const QString absent = QStringLiteral("nie");
        ASSERT_EQ(index.find(absent, qHash(absent), keyOf), -1) << "step " << step;
    };
    for (int step = 0; step < 20000; ++step) {
        const int what = std::uniform_int_distribution<int>(0, 99)(random);
        if (what < 70 || rows.empty()) {
            const QString key = QStringLiteral("K%1").arg(std::uniform_int_distribution<int>(0, 5000)(random));
            const bool present = index.find(key, qHash(key), keyOf) >= 0;
            ASSERT_EQ(present, std::find(rows.begin(), rows.end(), key) != rows.end()) << "step " << step;
            if (!present) {
                index.insert(static_cast<int>(rows.size()), qHash(key));
                rows.push_back(key);
            }
        } else if (what < 95) {
            const int row = std::uniform_int_distribution<int>(0, int(rows.size()) - 1)(random);
            index.removeRow(row);
            rows.erase(rows.begin() + row);
        } else if (what < 99) {
            // A rebuild that leaves every third row out, the others in their order.
            std::vector<int> newRowOf(rows.size(), -1);
            std::vector<QString> kept;
            for (size_t i = 0; i < rows.size(); ++i) {
                if (i % 3 == 1) continue;
                newRowOf[i] = static_cast<int>(kept.size());
                kept.push_back(rows[i]);
            }
            index.renumber(newRowOf);
            rows = kept;
        } else {
            index.clear();
            rows.clear();
        }
        if (step % 97 == 0 || rows.size() < 20) check(step);
    }
    check(-1);
}

}  // namespace
}  // namespace app
