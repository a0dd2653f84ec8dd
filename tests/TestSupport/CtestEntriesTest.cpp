#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace {

// Every ctest entry of this build that runs a test binary, discovered or
// added by hand, takes a skip from the binary's exit code (77, every test
// skipped) and from nothing else: no skip expression over the output, which
// would show a failed test as skipped. Read from ctest's own listing of the
// build, made from a folder of the test's own so that the build's ctest logs
// stay as the running ctest writes them.
TEST(CtestEntries, EveryTestBinaryEntryIsSkippedByItsExitCodeAlone)
{
    QTemporaryDir listing;
    ASSERT_TRUE(listing.isValid());
    ASSERT_TRUE(PaTest::writeFile(listing.filePath("CTestTestfile.cmake"),
                                  QByteArray("subdirs(\"") + PA_BUILD_DIR + "\")\n"));
    QProcess ctest;
    ctest.start(QStringLiteral(PA_CTEST_COMMAND), {QStringLiteral("--test-dir"), listing.path(),
                                                   QStringLiteral("--show-only=json-v1")});
    ASSERT_TRUE(ctest.waitForFinished(60000));
    ASSERT_EQ(ctest.exitCode(), 0) << ctest.readAllStandardError().toStdString();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(ctest.readAllStandardOutput(), &error);
    ASSERT_FALSE(doc.isNull()) << error.errorString().toStdString();

    // ctest lists the command of a binary that is built (in CI's run, every one).
    const QString testBinaries = QDir::cleanPath(PaTest::binDir() + QStringLiteral("/tests"));
    int entries = 0;
    QStringList wrong;
    for (const QJsonValue &value : doc.object().value(QStringLiteral("tests")).toArray()) {
        const QJsonObject test = value.toObject();
        const QFileInfo program(test.value(QStringLiteral("command")).toArray().first().toString());
        if (QDir::cleanPath(program.absolutePath()) != testBinaries ||
            !program.fileName().startsWith(QStringLiteral("test_")))
            continue;
        ++entries;
        int skipCode = -1;
        bool skipExpression = false;
        for (const QJsonValue &property : test.value(QStringLiteral("properties")).toArray()) {
            const QString name = property.toObject().value(QStringLiteral("name")).toString();
            if (name == QLatin1String("SKIP_RETURN_CODE"))
                skipCode = property.toObject().value(QStringLiteral("value")).toInt(-1);
            else if (name == QLatin1String("SKIP_REGULAR_EXPRESSION"))
                skipExpression = true;
        }
        if (skipCode != PaTest::kEveryTestSkipped || skipExpression)
            wrong << QStringLiteral("%1 (skip code %2%3)")
                         .arg(test.value(QStringLiteral("name")).toString())
                         .arg(skipCode)
                         .arg(skipExpression ? QStringLiteral(", a skip expression") : QString());
    }
    EXPECT_GT(entries, 0) << "ctest lists no entry that runs a test binary";
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " entries, the first: "
                                 << wrong.mid(0, 5).join(QStringLiteral("; ")).toStdString();
}

} // namespace
