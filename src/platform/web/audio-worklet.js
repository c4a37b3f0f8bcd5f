// The sound's last step: plays the blocks of samples the page renders ahead (16-bit, left and
// right by turns, handed over whole), and tells the page each time it has used one up, so that
// the page renders the next. Silence while none is there.
class AppformMusic extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];
    this.at = 0;  // the next frame of the first block
    this.stopped = false;
    this.port.onmessage = (e) => {
      if (e.data === 'stop') {
        this.stopped = true;
        this.blocks = [];
      } else {
        this.blocks.push(e.data);
      }
    };
  }

  process(inputs, outputs) {
    if (this.stopped) return false;
    const left = outputs[0][0];
    const right = outputs[0][1] || left;
    let i = 0;
    while (i < left.length && this.blocks.length > 0) {
      const block = this.blocks[0];
      const frames = block.length >> 1;
      for (; i < left.length && this.at < frames; i += 1, this.at += 1) {
        left[i] = block[2 * this.at] / 32768;
        right[i] = block[2 * this.at + 1] / 32768;
      }
      if (this.at === frames) {
        this.blocks.shift();
        this.at = 0;
        this.port.postMessage('used');
      }
    }
    return true;
  }
}

registerProcessor('appform-music', AppformMusic);
