#include "program_exit.h"

#include <cstdio>
#include <cstdlib>

namespace koriva::app {

void EndProcess(int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace koriva::app
