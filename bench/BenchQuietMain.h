#pragma once

#include "BenchRun.h"

#include <QtGlobal>

// Runs the benchmarks with the program's log lines dropped (every request
// writes some), so the figures are not those of the terminal; non-zero when
// one failed.
inline int runBenchmarksQuietly(int argc, char **argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return BenchRun::run(argc, argv);
}
