// SPDX-License-Identifier: GPL-3.0-or-later
#include "information_options.h"

#include <cstdio>
#include <string_view>

#include "koriva_resources.h"

namespace koriva::app {

namespace {

constexpr char kHelp[] = "Usage: koriva-fm-player [--version | --help]\n"
                         "Plays the internet radio station KORIVA FM in a small window.\n"
                         "\n"
                         "  --help      print this help and end\n"
                         "  --version   print the version and the licence and end\n"
                         "\n"
                         "Any other argument is Qt's (for example -platform wayland). The window\n"
                         "needs a display (X11 or Wayland) and a sound server (PulseAudio or\n"
                         "PipeWire).\n";

constexpr char kLicence[] =
    "Copyright (C) 2016-2026 Koriva Media Software\n"
    "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n"
    "Code from FAAD2 is copyright (c) Nero AG, www.nero.com\n";

// Output to a file or pipe is buffered, so fputs can succeed though nothing has been written yet.
// The flush brings such a failure out: with output sent to /dev/full the result is 1, not 0.
int printText(const char* text)
{
    const bool written = std::fputs(text, stdout) >= 0;
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

std::optional<int> AnswerInformationOptions(int argc, const char* const* argv)
{
    bool version = false;
    bool help = false;
    // Starts at 1 to pass over the program's name. The scan does not end at the first match, since
    // a --help after --version must still be seen.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        // The whole argument has to match, so "-version" or "--version=1" counts as neither option
        // and is left to Qt.
        version = version || argument == "--version";
        help = help || argument == "--help";
    }
    if (help)
        return printText(kHelp);
    if (!version)
        return std::nullopt;
    // This line may still sit in the buffer when printf returns. The flush in printText covers it
    // together with the licence, so one exit code answers for both.
    if (std::printf("koriva-fm-player %s (%s)\n", koriva::resources::kFileVersion, koriva::resources::kProductName) < 0)
        return 1;
    return printText(kLicence);
}

}  // namespace koriva::app
