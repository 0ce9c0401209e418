#include "framework/single_instance.h"
#include "program/program.h"

#if defined(_WIN32)
#include <windows.h>

// A GUI-subsystem program: no console window.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The launch is read from the process's own command line.
  velmora::program::run(velmora::framework::single_instance::this_launch(0, nullptr));
}
#else
int main(int argc, char** argv) {
  velmora::program::run(velmora::framework::single_instance::this_launch(argc, argv));
}
#endif
