#include "shell/shell.hpp"

int main(int argc, char** argv) { korvalune::shell::run(argc, argv); }
