// The desktop application's window role as a module of its own, which the
// executable loads only when it opens the window: the web view's libraries
// are then never mapped by `quarn --daemon`.

#include "app/window/run_application.h"

extern "C" __attribute__((visibility("default"))) int quarn_window_main(int argc, char** argv) {
  quarn::app::run_application(argc, argv);
  return 0;
}
