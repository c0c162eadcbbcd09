#include "process.hpp"

#include <windows.h>

namespace tachline {

void prepare_process() {
    // The console decodes what is written to it as UTF-8, so Chinese text and emoji show intact.
    ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace tachline
