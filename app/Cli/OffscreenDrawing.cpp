/*
 * Creates a Qt GUI application on the offscreen platform, so drawing works without a display, then
 * puts number formatting back to the C locale.
 */
#include "Cli/OffscreenDrawing.h"

#include <QGuiApplication>
#include <clocale>

namespace qm::cli {

namespace {

// Qt keeps references to argc and argv for the application's lifetime, so they live at namespace
// scope.
int Argc = 3;
char Arg0[] = "quillmoor-cli", Arg1[] = "-platform", Arg2[] = "offscreen";
char* Argv[] = {Arg0, Arg1, Arg2, nullptr};

} // namespace

TOffscreenDrawing::TOffscreenDrawing()
    : FApplication(std::make_unique<QGuiApplication>(Argc, Argv)) {
    std::setlocale(LC_NUMERIC, "C");
}

TOffscreenDrawing::~TOffscreenDrawing() = default;

} // namespace qm::cli
