// The page's side of the web device, the sound output and the disk (see web_js.h). Each function
// hands its work to the page object the run was started with (Module.appformPage), which owns
// the canvas, the audio and the downloads; only the wait lives here, since it unwinds the
// program (ASYNCIFY) and must be woken by the page's key handlers.
mergeInto(LibraryManager.library, {
  appform_js_blit: function (pixels, x, y, w, h) {
    Module.appformPage.blit(HEAPU8.buffer, pixels, x, y, w, h);
  },

  appform_js_wait__deps: ['$Asyncify'],
  appform_js_wait: function (ms) {
    return Asyncify.handleSleep(function (wakeUp) {
      var done = false;
      var timer = 0;
      function resume() {
        if (done) return;
        done = true;
        if (timer) clearTimeout(timer);
        Module.appformWake = null;
        wakeUp();
      }
      // A key handler wakes the program once it has returned, never from inside its own call.
      Module.appformWake = function () {
        Promise.resolve().then(resume);
      };
      if (ms >= 0) timer = setTimeout(resume, ms);
    });
  },

  appform_js_wake: function () {
    if (Module.appformWake) Module.appformWake();
  },

  appform_js_font: function (out, size) {
    var font = Module.appformPage.font;
    if (!font) return 0;
    HEAPU8.set(font.subarray(0, Math.min(size, font.length)), out);
    return font.length;
  },

  appform_js_option: function (name) {
    return Module.appformPage.options[UTF8ToString(name)] ? 1 : 0;
  },

  appform_js_audio_supported: function () {
    return Module.appformPage.audioSupported() ? 1 : 0;
  },

  appform_js_module_size: function (name) {
    var bytes = Module.appformPage.moduleFile(UTF8ToString(name));
    Module.appformModuleBytes = bytes;
    return bytes ? bytes.length : 0;
  },

  appform_js_module_copy: function (out, size) {
    var bytes = Module.appformModuleBytes;
    Module.appformModuleBytes = null;
    if (bytes) HEAPU8.set(bytes.subarray(0, size), out);
  },

  appform_js_audio_start: function () {
    Module.appformPage.audioStart();
  },

  appform_js_audio_stop: function () {
    Module.appformPage.audioStop();
  },

  appform_js_file_ready: function (name, bytes, size) {
    Module.appformPage.fileReady(UTF8ToString(name), HEAPU8.slice(bytes, bytes + size));
  },

  appform_js_ended: function (code) {
    Module.appformPage.ended(code);
  },
});
