// Installing the session's parts and wiring the hand-back into the orderly exit.
#include "shell/session.h"

namespace appform {

ConsoleSession::ConsoleSession(ConsoleDevice& display, FileSystem* files, MusicOutput* music)
    : console(display), music(music) {
  runtime.files = files;
  runtime.release_display = [this] {
    console.Present();  // the last frame is shown before the display is let go
    console.device().Release();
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
