// The page around the program: it fetches the font and the module, starts a run (a new instance
// of the program each time), draws what the program hands it on the canvas, feeds it the
// keyboard, starts the sound at the first gesture, offers the application file as a download,
// and offers a new run when one ends. Every address is relative: the site works from any path.
'use strict';

(function () {
  const BLOCK_FRAMES = 3072;  // 64 ms at 48 kHz
  const AHEAD_BLOCKS = 3;     // rendered ahead of what plays: about 200 ms
  const FONT_FILE = 'vga-9x16.bin';
  const MODULE_FILE = 'Music.ZAV';
  const WASM_FILE = 'appform.wasm';

  const canvas = document.getElementById('screen');
  const line = document.getElementById('line');
  const input = document.getElementById('input');
  // Desynchronized: the canvas's changes reach the screen without a frame of the page's own,
  // which costs the page's thread about half as much at each step of an animation.
  const context2d = canvas.getContext('2d', { alpha: false, desynchronized: true });
  const params = new URLSearchParams(location.search);

  // What tests and later parts of the page look at: the runs, the file, the sound.
  const page = {
    options: { 'hold-phase': params.has('hold-phase') },
    config: {},
    font: null,
    module: null,
    run: null,
    runs: 0,
    file: null,  // { name, bytes } of the last application file
    firstFrameAt: null,  // when the first run first drew (performance.now())
    sound: { context: null, analyser: null, loaded: null, failed: false },
  };
  window.appformPage = page;

  function say(text) {
    line.textContent = text;
  }

  if (location.protocol === 'file:') {
    say('This page must come from a web server: browsers do not let a page opened as a file ' +
        'load its program (try: python3 -m http.server -d build-web/site).');
    return;
  }

  // --- The canvas: whole-number scales that fit, crisp; smaller than one only where it must ---
  function layout() {
    const ratio = window.devicePixelRatio || 1;
    const reserved = line.offsetHeight + document.getElementById('keys').offsetHeight;
    const width = document.documentElement.clientWidth;
    const height = Math.max(1, window.innerHeight - reserved);
    const k = Math.floor(Math.min((width * ratio) / 720, (height * ratio) / 400));
    let w, h;
    if (k >= 1) {
      w = (720 * k) / ratio;
      h = (400 * k) / ratio;
    } else {
      const s = Math.min(width / 720, height / 400);
      w = 720 * s;
      h = 400 * s;
    }
    canvas.style.width = w + 'px';
    canvas.style.height = h + 'px';
  }
  window.addEventListener('resize', layout);
  layout();

  // --- Loading: the program compiled once for every run, its files fetched once ---
  async function fetchBytes(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(url + ': ' + response.status + ' ' + response.statusText);
    return new Uint8Array(await response.arrayBuffer());
  }

  let compiled = null;
  async function compile() {
    const response = await fetch(WASM_FILE);
    if (!response.ok) throw new Error(WASM_FILE + ': ' + response.status);
    const copy = response.clone();
    try {
      return await WebAssembly.compileStreaming(response);
    } catch (err) {
      // A server that names another type for .wasm: compile from the bytes instead.
      console.warn('appform: ' + WASM_FILE + ' is not served as application/wasm (' +
                   err.message + '); compiling it from its bytes');
      return WebAssembly.compile(await copy.arrayBuffer());
    }
  }

  async function loadConfig() {
    try {
      const response = await fetch('appform.json', { cache: 'no-cache' });
      if (!response.ok) return {};
      const config = await response.json();
      return config && typeof config === 'object' ? config : {};
    } catch (err) {
      console.warn('appform: appform.json is not usable (' + err.message + '); ignored');
      return {};
    }
  }

  // --- One run ---
  function startRun() {
    const run = {
      module: null,
      ended: false,
      exitCode: null,
      wantsSound: false,
      node: null,
      image: null,
      imageBuffer: null,
      imageAt: -1,
    };
    page.run = run;
    page.runs += 1;
    say('');
    const hooks = {
      font: page.font,
      options: page.options,
      blit(buffer, at, x, y, w, h) {
        if (run.imageBuffer !== buffer || run.imageAt !== at) {
          run.image = new ImageData(new Uint8ClampedArray(buffer, at, 720 * 400 * 4), 720, 400);
          run.imageBuffer = buffer;
          run.imageAt = at;
        }
        context2d.putImageData(run.image, 0, 0, x, y, w, h);
        if (page.firstFrameAt === null) page.firstFrameAt = performance.now();
        if (page.onBlit) page.onBlit();
      },
      audioSupported() {
        return typeof AudioWorkletNode === 'function' &&
               typeof (window.AudioContext || window.webkitAudioContext) === 'function' &&
               !page.sound.failed;
      },
      moduleFile(name) {
        return page.module && name.toLowerCase() === MODULE_FILE.toLowerCase() ? page.module : null;
      },
      audioStart() {
        run.wantsSound = true;
        if (page.sound.context && page.sound.context.state === 'running') {
          connectSound(run);
        } else {
          say('Press a key or click for sound.');
        }
      },
      audioStop() {
        run.wantsSound = false;
        disconnectSound(run);
      },
      fileReady(name, bytes) {
        page.file = { name, bytes };
        offerDownload(name, bytes);
        window.dispatchEvent(new CustomEvent('appform-file', { detail: page.file }));
      },
      ended(code) {
        run.ended = true;
        run.exitCode = code;
        disconnectSound(run);
        say(code === 0 ? 'The run has ended. Press a key or click to start again.'
                       : 'The run has ended (exit code ' + code + '). Press a key or click to ' +
                         'start again.');
      },
    };
    createAppform({
      appformPage: hooks,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled),
                                                        fail);
        return {};
      },
      onRuntimeInitialized() {
        run.module = this;  // before the program starts: it asks for sound at once
      },
      onAbort(what) {
        run.ended = true;
        disconnectSound(run);
        say('The program stopped (' + what + '). Press a key or click to start again.');
      },
    }).catch(fail);
  }

  function fail(err) {
    console.error(err);
    say('The form cannot start here: ' + (err && err.message ? err.message : err));
  }

  function offerDownload(name, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // --- The sound: one audio context for the page, a worklet node per run ---
  function gesture() {
    const sound = page.sound;
    if (!sound.context && !sound.failed && page.run && page.run.wantsSound) {
      try {
        const Context = window.AudioContext || window.webkitAudioContext;
        sound.context = new Context();
        sound.analyser = sound.context.createAnalyser();
        sound.analyser.fftSize = 2048;
        sound.analyser.connect(sound.context.destination);
        sound.loaded = sound.context.audioWorklet.addModule('audio-worklet.js');
        sound.loaded.catch((err) => {
          sound.failed = true;
          if (line.textContent === 'Press a key or click for sound.') say('');
          console.warn('appform: no sound (' + err.message + ')');
        });
      } catch (err) {
        sound.failed = true;
        console.warn('appform: no sound (' + err.message + ')');
        return;
      }
    }
    if (sound.context && sound.context.state !== 'running') sound.context.resume();
    if (page.run && page.run.wantsSound) connectSound(page.run);
  }

  function connectSound(run) {
    const sound = page.sound;
    if (!sound.context || run.node || run.connecting) return;
    run.connecting = true;
    sound.loaded.then(() => {
      run.connecting = false;
      if (run.ended || !run.wantsSound || run.node || !run.module) return;
      const node = new AudioWorkletNode(sound.context, 'appform-music', {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
      });
      node.connect(sound.analyser);
      run.node = node;
      run.module._appform_audio_begin(sound.context.sampleRate);
      node.port.onmessage = () => sendBlock(run);
      for (let i = 0; i < AHEAD_BLOCKS; i += 1) sendBlock(run);
      if (line.textContent === 'Press a key or click for sound.') say('');
    }, () => {
      run.connecting = false;
    });
  }

  function sendBlock(run) {
    if (!run.node || run.ended) return;
    const at = run.module._appform_audio_render(BLOCK_FRAMES);
    if (!at) return;
    const samples = run.module.HEAP16.slice(at >> 1, (at >> 1) + 2 * BLOCK_FRAMES);
    run.node.port.postMessage(samples, [samples.buffer]);
  }

  function disconnectSound(run) {
    if (!run.node) return;
    run.node.port.postMessage('stop');
    run.node.disconnect();
    run.node = null;
  }

  // --- The keyboard ---
  const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock',
                             'NumLock', 'ScrollLock', 'OS', 'Fn']);

  function modifierBits(e) {
    const state = (k) => (e.getModifierState ? e.getModifierState(k) : false);
    return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) |
           (e.metaKey ? 8 : 0) | (state('AltGraph') ? 16 : 0) | (state('NumLock') ? 32 : 0);
  }

  function restartOn(e) {
    const run = page.run;
    if (!run || !run.ended || !page.font) return false;
    e.preventDefault();
    startRun();
    return true;
  }

  document.addEventListener('keydown', (e) => {
    gesture();
    if (MODIFIERS.has(e.key)) return;
    if (restartOn(e)) return;
    const run = page.run;
    if (!run || !run.module || run.ended) return;
    // A composition or a dead key under way: its text comes as input when it is done.
    if (e.isComposing || e.keyCode === 229 || e.key === 'Dead' || e.key === 'Process' ||
        e.key === 'Unidentified') {
      return;
    }
    if (callKey(run.module, e.key, e.code, modifierBits(e), 1)) e.preventDefault();
  }, true);

  // The program's calls for keys and text take their strings on its own stack. (Not through
  // ccall, which answers with a promise while the program is in a wait.)
  function withStrings(m, strings, call) {
    const sp = m.stackSave();
    try {
      return call(strings.map((text) => {
        const size = text.length * 3 + 1;
        const at = m.stackAlloc(size);
        m.stringToUTF8(text, at, size);
        return at;
      }));
    } finally {
      m.stackRestore(sp);
    }
  }

  // What a key press is to the program: 0 when it leaves it to the browser. With `deliver` the
  // program takes it.
  function callKey(m, key, code, mods, deliver) {
    return withStrings(m, [key, code], ([k, c]) => m._appform_key(k, c, mods, deliver));
  }
  page.key = (key, code, mods) => callKey(page.run.module, key, code, mods, 0);

  function typeText(text) {
    const run = page.run;
    if (!text || !run || !run.module || run.ended) return;
    for (let i = 0; i < text.length; i += 1024) {
      withStrings(run.module, [text.slice(i, i + 1024)], ([t]) => run.module._appform_text(t));
    }
  }

  // Text that no key press brought: a composition's end, a dead key's character, a paste.
  input.addEventListener('compositionend', (e) => {
    typeText(e.data);
    input.value = '';
  });
  input.addEventListener('input', (e) => {
    if (e.isComposing) return;
    typeText(input.value);
    input.value = '';
  });

  document.addEventListener('pointerdown', (e) => {
    gesture();
    if (!restartOn(e)) input.focus({ preventScroll: true });
  });
  window.addEventListener('focus', () => input.focus({ preventScroll: true }));

  // Leaving while answers would be lost asks first.
  window.addEventListener('beforeunload', (e) => {
    const run = page.run;
    if (run && run.module && !run.ended && run.module._appform_form_dirty()) {
      e.preventDefault();
      e.returnValue = '';
    }
  });

  // --- Start ---
  Promise.all([fetchBytes(FONT_FILE), fetchBytes(MODULE_FILE).catch(() => null), compile(),
               loadConfig()])
    .then(([font, module, wasm, config]) => {
      page.font = font;
      page.module = module;
      page.config = config;
      compiled = wasm;
      input.focus({ preventScroll: true });
      startRun();
    }, fail);
})();
