// The launcher's entry point: everything from the start of the process to its end is the
// start-up sequence.
#include "app/startup.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLineText, int)
{
    return RunStartupSequence(commandLineText);
}
