// Xlib's error handling as the window needs it.
#pragma once

namespace appform {

// SDL's X11 driver wakes its own event wait by sending an event to the program's window on a
// second connection to the server. When the window is destroyed just after (the program ending
// on a key), the server can take the destroy first and answer that wakeup with BadWindow, which
// Xlib's default handler would turn into exit code 1 at SDL's shutdown, in place of the
// program's own. This lets that one error pass and leaves every other to the handler before it.
// Call it before SDL opens its connections, so that SDL's own handler passes errors on to it.
void LetWakeupsToAGoneWindowPass();

}  // namespace appform
