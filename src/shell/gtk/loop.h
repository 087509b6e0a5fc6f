// Handing work to the GTK main loop from any thread.
#pragma once

#include <glib.h>

namespace shell::gtk {

// Runs `function(data)` on the thread of the main loop, in one of its later iterations, never on
// the caller's thread. (g_main_context_invoke would run it at once on whatever thread can take the
// main context, such as a worker thread while the loop is not running yet during the setup step,
// and GTK and WebKit may only be called from the main thread.) `notify` frees `data` afterwards.
inline void run_on_loop(GSourceFunc function, gpointer data, GDestroyNotify notify = nullptr,
                        int priority = G_PRIORITY_DEFAULT) {
  g_idle_add_full(priority, function, data, notify);
}

}  // namespace shell::gtk
