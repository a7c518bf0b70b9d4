// SPDX-License-Identifier: GPL-3.0-or-later
// The program's start-up and message loop, shared by main() and by the
// tests that drive the whole program in a process of their own.
#pragma once

#include <functional>

class QApplication;
class TForm1;

namespace koriva::app {

struct StartupHooks {
    // After the application object and the style exist, before the window.
    std::function<void(QApplication&)> applicationReady;
    // After the window has been created, before it is shown.
    std::function<void(TForm1&)> windowCreated;
};

// Runs the program and returns its exit code. An engine failure at start-up
// ends the process from inside, with exit code 1.
int RunProgram(int& argc, char** argv, const StartupHooks& hooks = {});

}  // namespace koriva::app
