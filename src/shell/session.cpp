// Installing the session's parts and wiring the hand-back into the orderly exit.
#include "shell/session.h"

namespace appform {

ConsoleSession::ConsoleSession(ConsoleDevice& display, FileSystem* files, MusicOutput* music)
    : console(display), music(music) {
  runtime.files = files;
  runtime.release_display = [this] {
    ConsoleDevice& display = console.device();
    // Where the display is all the user sees (a window), the report appears on it as on the
    // PC's screen and stays until it has been read. Ctrl-C ends at once: it was asked for.
    if (runtime.report && display.ShowsStandardOutput()) console.Write(*runtime.report);
    console.Present();  // the last frame is shown before the display is let go
    if (runtime.report) display.HoldFrame();
    display.Release();
  };
  old_runtime_ = InstallRuntime(&runtime);
  old_console_ = InstallConsole(&console);
  old_music_ = InstallMusicKit(&this->music);
}

ConsoleSession::~ConsoleSession() {
  InstallMusicKit(old_music_);
  InstallConsole(old_console_);
  InstallRuntime(old_runtime_);
}

}  // namespace appform
