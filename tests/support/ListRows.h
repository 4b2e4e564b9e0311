#pragma once
// Checks a list view's rows: each expected row is its key, its text, then its sub-items from 1 on.
#include "toolkit/ListViewModel.h"
#include <QStringList>
#include <gtest/gtest.h>
#include <vector>

namespace app::test {

using ListRows = std::vector<QStringList>;

// Call through ASSERT_NO_FATAL_FAILURE: a wrong row count ends the test.
inline void ExpectRows(const ListViewModel& list, const ListRows& rows) {
    ASSERT_EQ(list.Count(), int(rows.size()));
    for (int i = 0; i < list.Count(); ++i) {
        const QStringList& row = rows[size_t(i)];
        ASSERT_GE(row.size(), 2) << i;
        EXPECT_EQ(list.Key(i), row[0]) << i;
        EXPECT_EQ(list.Text(i), row[1]) << i;
        for (qsizetype n = 2; n < row.size(); ++n) EXPECT_EQ(list.SubItem(i, int(n - 1)), row[n]) << i << " " << n - 1;
    }
}

}  // namespace app::test
