/*
 * Points fontconfig at the tests' own configuration and checks, once the application exists, that
 * this took effect. testFontProblem looks in order at the configuration file, the FONTCONFIG_FILE
 * variable and the family a request for Arial really resolves to, and returns the first problem it
 * finds, or an empty string.
 */
#include "TestFonts.h"

#include <QFile>
#include <QFont>
#include <QFontInfo>

#include <cstdlib>

namespace PaTest {

namespace {
const char kPinnedFamily[] = "Liberation Sans";
}

// The last argument 1 replaces any value already set, unlike the defaults of the test main.
void pinTestFonts() { ::setenv("FONTCONFIG_FILE", PA_TEST_FONTCONFIG_FILE, 1); }

QString testFontProblem()
{
    if (!QFile::exists(QStringLiteral(PA_TEST_FONTCONFIG_FILE)))
        return QStringLiteral("the tests' font configuration %1 is missing").arg(QStringLiteral(PA_TEST_FONTCONFIG_FILE));
    if (qgetenv("FONTCONFIG_FILE") != PA_TEST_FONTCONFIG_FILE)
        return QStringLiteral("FONTCONFIG_FILE is not the tests' font configuration");
    QFont arial(QStringLiteral("Arial"));
    const QString got = QFontInfo(arial).family();
    if (got != QLatin1String(kPinnedFamily)) {
        return QStringLiteral("the program's Arial is drawn in \"%1\", not %2: the package fonts-liberation2 "
                              "is missing (scripts/install-deps.sh installs it)")
            .arg(got, QLatin1String(kPinnedFamily));
    }
    return QString();
}

} // namespace PaTest
