// The desktop application: builds the application context, starts the shell and runs its main loop.
#pragma once

namespace korvalune::shell {

// Runs the application; control never comes back (the process ends with the main loop).
[[noreturn]] void run(int argc, char** argv);

}  // namespace korvalune::shell
