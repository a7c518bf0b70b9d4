// SPDX-License-Identifier: GPL-3.0-or-later
// KORIVA FM PLAYER. Threads: the UI thread runs everything here; the
// connection worker (playback/connection.cpp) and the engine's own threads
// report to it through player notifications.
#include "information_options.h"
#include "program.h"
#include "program_exit.h"

int main(int argc, char** argv)
{
    if (const auto answered = koriva::app::AnswerInformationOptions(argc, argv))
        return *answered;
    const int code = koriva::app::RunProgram(argc, argv);
    // The window and the engine are gone by now, but a connection worker may
    // still be on its way out: end without tearing statics down under it.
    koriva::app::EndProcess(code);
}
