#include "process.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tachline {

void prepare_process() {
    // The console decodes what is written to it as UTF-8, so Chinese text and emoji show intact.
    ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace tachline
