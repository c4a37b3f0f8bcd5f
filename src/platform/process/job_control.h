// Job control: whether a stop can ever be continued, and the stop itself as a shell's Ctrl-Z.
#pragma once

namespace appform {

// Job control can continue this process after a stop: its process group is not orphaned (a
// member's parent is in another group of the same session, as a shell is) and it does not lead
// its session. Asked afresh at each suspend: the parent can go away meanwhile.
bool HasJobControl();
// Stops the whole process group as a shell's Ctrl-Z does (SIGTSTP with its default action, so a
// wrapper shell stops too); returns once continued, the host's handler back in place.
void StopProcessGroup();

}  // namespace appform
