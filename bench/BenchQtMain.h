#pragma once

#include "BenchRun.h"

#include <QCoreApplication>

// The main of the benchmarks that need a Qt application object (timers,
// queued calls, Qt SQL) for the whole run; non-zero when one failed.
inline int runBenchmarksInQtApplication(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return BenchRun::run(argc, argv);
}
