// The page around the program: it fetches the font, the module and its settings, starts a run (a
// new instance of the program each time), draws what the program hands it on the canvas, feeds it
// the keyboard (a phone's too, through a hidden text field, with a row of buttons for the keys a
// phone's keyboard lacks), starts the sound at the first gesture, offers the application file as
// a download and, where the settings name an address, sends it there, and offers a new run when
// one ends. Every address is relative: the site works from any path.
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
  const keys = document.getElementById('keys');
  // A touch screen as the main pointer: a phone or a tablet.
  const touchQuery = window.matchMedia('(pointer: coarse)');
  const touch = () => touchQuery.matches;
  const soundHint = () => (touch() ? 'Tap or press a key for sound.' : 'Press a key or click for sound.');
  const againHint = () => (touch() ? 'Tap or press a key to start again.' : 'Press a key or click to start again.');
  // Desynchronized: the canvas's changes reach the screen without a frame of the page's own,
  // which costs the page's thread about half as much at each step of an animation.
  const context2d = canvas.getContext('2d', { alpha: false, desynchronized: true });
  const params = new URLSearchParams(location.search);

  // What tests and later parts of the page look at: the runs, the file, the sound.
  const page = {
    options: { 'hold-phase': params.has('hold-phase') },
    config: {},
    submit: null,  // the address the file is sent to, from the settings
    sending: null,  // { name, outcome } of the last file sent (outcome null while under way)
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
  // On a touch screen the screen takes the width it has: a whole factor where one fills at least
  // seven eighths of it, else the largest size of whole device pixels with the screen's own shape
  // (18 x 10 device pixels a step), which a phone's small pixels show crisp.
  function layout() {
    const ratio = window.devicePixelRatio || 1;
    keys.hidden = !touch();
    const reserved = line.offsetHeight + keys.offsetHeight;
    const width = document.documentElement.clientWidth;
    // Where a phone's keyboard covers the page, the visual viewport is what is left (a pinch
    // zoom shrinks it too, by its scale).
    const vv = window.visualViewport;
    const viewHeight = vv ? Math.min(window.innerHeight, vv.height * vv.scale) : window.innerHeight;
    const height = Math.max(1, viewHeight - reserved);
    const fit = Math.min((width * ratio) / 720, (height * ratio) / 400);
    const k = Math.floor(fit);
    let w, h;
    if (k >= 1 && (!touch() || k >= fit * 0.875)) {
      w = (720 * k) / ratio;
      h = (400 * k) / ratio;
    } else if (touch() && fit >= 1) {
      const steps = Math.floor(Math.min((width * ratio) / 18, (height * ratio) / 10));
      w = (18 * steps) / ratio;
      h = (10 * steps) / ratio;
    } else {
      const s = Math.min(width / 720, height / 400);
      w = 720 * s;
      h = 400 * s;
    }
    canvas.style.width = w + 'px';
    canvas.style.height = h + 'px';
    keys.style.width = Math.min(width, Math.max(w, 280)) + 'px';
  }
  window.addEventListener('resize', layout);
  if (window.visualViewport) window.visualViewport.addEventListener('resize', layout);
  touchQuery.addEventListener('change', layout);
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

  // The page's settings: appform.json beside it. Missing, it is none; not usable, one line on the
  // console says why and the page goes on without it.
  async function loadConfig() {
    let text;
    try {
      const response = await fetch('appform.json', { cache: 'no-cache' });
      if (!response.ok) return {};
      text = await response.text();
    } catch (err) {
      console.warn('appform: appform.json cannot be read (' + err.message + '); ignored');
      return {};
    }
    let config;
    try {
      config = JSON.parse(text);
    } catch (err) {
      console.warn('appform: appform.json is not JSON (' + err.message + '); ignored');
      return {};
    }
    if (!config || typeof config !== 'object' || Array.isArray(config)) {
      console.warn('appform: appform.json is not an object of settings; ignored');
      return {};
    }
    const address = appformSubmit.submitAddress(config);
    if (address && address.ignored) {
      console.warn('appform: appform.json: ' + address.ignored + '; the file is not sent anywhere');
    }
    page.submit = address && address.url ? address.url : null;
    return config;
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
          say(soundHint());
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
        if (page.submit) sendFile(run, name, bytes);
      },
      ended(code) {
        run.ended = true;
        run.exitCode = code;
        disconnectSound(run);
        say((code === 0 ? 'The run has ended. ' : 'The run has ended (exit code ' + code + '). ') +
            againHint());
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
        say('The program stopped (' + what + '). ' + againHint());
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

  // --- Sent to the group: the file posted to the address of the settings ---
  // The closing screen's last row tells how it went: the page lays its line over it through the
  // device, so the program's own screens stay as they are. Should a new run have begun before
  // the answer came, the line under the screen tells it.
  function sendFile(run, name, bytes) {
    const sending = { name, outcome: null };
    page.sending = sending;
    showStatus(run, appformSubmit.statusLine(null));
    appformSubmit.send(page.submit, name, bytes).then((outcome) => {
      sending.outcome = outcome;
      if (!outcome.received) {
        console.warn('appform: ' + name + ' was not received at ' + page.submit + ' (' +
                     appformSubmit.describe(outcome) + ')');
      }
      const status = appformSubmit.statusLine(outcome);
      if (page.run === run) {
        showStatus(run, status);
      } else {
        say(status.text);
      }
    });
  }

  function showStatus(run, status) {
    const m = run.module;
    withStrings(m, [status.text], ([t]) => m._appform_status(t, status.attr));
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
          if (line.textContent === soundHint()) say('');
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
      if (line.textContent === soundHint()) say('');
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

  // A key by its name, as a button or the hidden field's editing gives it.
  function pressKey(name) {
    const run = page.run;
    if (!run || !run.module || run.ended) return;
    callKey(run.module, name, name, 0, 1);
  }

  // Text that no key press brought: a phone keyboard's (whose key presses say only "229" or
  // "Unidentified"), a composition's end, a dead key's character, a paste. The hidden field stays
  // empty: what can be taken before it lands there is, the rest when it has.
  input.addEventListener('beforeinput', (e) => {
    if (e.isComposing || !e.cancelable) return;
    if (e.inputType === 'insertText' && e.data) {
      e.preventDefault();
      typeText(e.data);
    } else if (e.inputType === 'insertLineBreak' || e.inputType === 'insertParagraph') {
      e.preventDefault();
      pressKey('Enter');
    } else if (e.inputType === 'deleteContentBackward') {
      e.preventDefault();
      pressKey('Backspace');
    }
  });
  input.addEventListener('compositionend', (e) => {
    typeText(e.data);
    input.value = '';
  });
  input.addEventListener('input', (e) => {
    if (e.isComposing) return;
    typeText(input.value);
    input.value = '';
  });

  // The field lies over the whole page, so that a tap anywhere on it is a tap in a text field,
  // which brings up a phone's keyboard in every browser; a click gives it the focus as well.
  function focusInput() {
    if (document.activeElement !== input) input.focus({ preventScroll: true });
  }
  // A touch key's press is its own: should it end the run, it does not start the next one too.
  const keyPresses = new WeakSet();
  document.addEventListener('pointerdown', (e) => {
    gesture();
    if (keyPresses.has(e) || !restartOn(e)) focusInput();
  });
  // A touch is a gesture for the sound only once it has ended.
  document.addEventListener('click', () => {
    gesture();
    focusInput();
  });
  window.addEventListener('focus', focusInput);

  // --- The touch keys: the keys a phone's keyboard lacks, drawn in the VGA font ---
  const TOUCH_KEYS = [
    { label: 'Up', key: 'ArrowUp', text: '\x18', repeats: true },
    { label: 'Down', key: 'ArrowDown', text: '\x19', repeats: true },
    { label: 'Enter', key: 'Enter', text: 'Enter' },
    { label: 'Escape', key: 'Escape', text: 'Esc' },
    { label: 'Backspace', key: 'Backspace', text: 'Bksp', repeats: true },
  ];
  const KEY_COLOUR = [255, 255, 85];  // the form's prompts: colour 14
  // A held key repeats as the PC keyboard's does by default: after 500 ms, 10.9 a second.
  const REPEAT_DELAY_MS = 500, REPEAT_MS = 92;

  // The label's CP437 glyphs from the page's font, on a transparent canvas of 9 x 16 a glyph.
  function drawLabel(c, text, font) {
    c.width = 9 * text.length;
    c.height = 16;
    const g = c.getContext('2d');
    const image = g.createImageData(c.width, c.height);
    for (let n = 0; n < text.length; n += 1) {
      const ch = text.charCodeAt(n) & 0xff;
      for (let y = 0; y < 16; y += 1) {
        const bits = font[(ch * 16 + y) * 2] | (font[(ch * 16 + y) * 2 + 1] << 8);
        for (let x = 0; x < 9; x += 1) {
          if (((bits >> x) & 1) === 0) continue;
          const p = (y * c.width + n * 9 + x) * 4;
          image.data.set(KEY_COLOUR, p);
          image.data[p + 3] = 255;
        }
      }
    }
    g.putImageData(image, 0, 0);
  }

  // One font pixel a CSS pixel, on whole device pixels.
  function sizeLabels() {
    const ratio = window.devicePixelRatio || 1;
    const f = Math.max(1, Math.round(ratio)) / ratio;
    for (const c of keys.querySelectorAll('canvas')) {
      c.style.width = c.width * f + 'px';
      c.style.height = c.height * f + 'px';
    }
  }

  function makeTouchKeys(font) {
    for (const k of TOUCH_KEYS) {
      const button = document.createElement('button');
      button.type = 'button';
      button.tabIndex = -1;
      button.setAttribute('aria-label', k.label);
      const label = document.createElement('canvas');
      label.setAttribute('aria-hidden', 'true');
      drawLabel(label, k.text, font);
      button.appendChild(label);
      let timer = 0;
      const stop = () => {
        clearTimeout(timer);
        timer = 0;
      };
      const repeat = () => {
        pressKey(k.key);
        timer = setTimeout(repeat, REPEAT_MS);
      };
      // Pressed on the touch (or the mouse button) going down, and held, repeated; the focus stays
      // in the hidden field, so the phone's keyboard stays up.
      button.addEventListener('pointerdown', (e) => {
        e.preventDefault();
        if (page.run && page.run.ended) return;  // the page's own handler starts a new run
        keyPresses.add(e);
        pressKey(k.key);
        stop();
        if (k.repeats) timer = setTimeout(repeat, REPEAT_DELAY_MS);
      });
      for (const type of ['pointerup', 'pointercancel', 'pointerleave']) button.addEventListener(type, stop);
      button.addEventListener('mousedown', (e) => e.preventDefault());
      // A click of no pointer (a screen reader's, say) presses it too.
      button.addEventListener('click', (e) => {
        if (e.detail === 0) pressKey(k.key);
      });
      keys.appendChild(button);
    }
    sizeLabels();
    window.addEventListener('resize', sizeLabels);
    layout();
  }

  // Leaving while answers would be lost, or while the file is on its way, asks first.
  window.addEventListener('beforeunload', (e) => {
    const run = page.run;
    const sending = page.sending && !page.sending.outcome;
    if (sending || (run && run.module && !run.ended && run.module._appform_form_dirty())) {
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
      makeTouchKeys(font);
      input.focus({ preventScroll: true });
      startRun();
    }, fail);
})();
