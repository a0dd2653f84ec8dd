#pragma once

#include <QString>

// Screen tests measure and draw text, so they run on fonts of their own:
// tests/support/fonts/fonts.conf names the only font folders fontconfig
// reads and maps the program's Arial to Liberation Sans (Arial's metrics),
// whatever other fonts and rules the machine has.
namespace PaTest {

// Points fontconfig at the tests' font configuration. Call it before the
// QGuiApplication exists; it overrides a FONTCONFIG_FILE already set.
void pinTestFonts();

// Once the application exists: empty when the program's font resolves to
// the pinned one, else what is wrong and which package brings it.
QString testFontProblem();

} // namespace PaTest
