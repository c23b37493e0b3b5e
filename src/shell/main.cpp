// The program's entry point.
#include "shell/shell.h"

int main(int argc, char** argv) {
  shell::initPackage();
  return shell::entry(argc, argv);
}
