// main() for the test executables: a QApplication (widget tests need one; offscreen platform) and gtest.
// A warning of the Qt SQL module fails the running test: "connection ... is still in use" or
// "Query results lost" mean a query outlived its connection or a result was thrown away.
#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>

namespace {

QtMessageHandler previousHandler = nullptr;

bool IsSqlWarning(const QString& text) {
    // The drivers' own report of a failure a test provokes (a refused statement, a rollback on a
    // lost session) reaches our code as an error too; those tests check that error.
    for (const char* expected : {"QODBCResult::exec: Unable to execute statement",
                                 "QPSQLDriver::rollbackTransaction: Database not open"})
        if (text.startsWith(QLatin1String(expected))) return false;
    for (const char* prefix : {"QSqlDatabase", "QSqlQuery", "QSqlResult", "QPSQL", "QODBC", "QSQLITE", "QSqlDriver"})
        if (text.startsWith(QLatin1String(prefix))) return true;
    return text.contains(QLatin1String("is still in use")) || text.contains(QLatin1String("Query results lost"));
}

void FailOnSqlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && IsSqlWarning(text))
        ADD_FAILURE() << "Qt SQL warning: " << text.toStdString();
    if (previousHandler) previousHandler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    previousHandler = qInstallMessageHandler(FailOnSqlWarnings);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
