// The sound's last step: plays the blocks of samples the page renders ahead (two planes of
// floats, left and right, handed over whole), and tells the page each time it has used one up,
// so that the page renders the next. Silence while none is there.
class AppformMusic extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];
    this.at = 0;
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
      const n = Math.min(left.length - i, block.left.length - this.at);
      left.set(block.left.subarray(this.at, this.at + n), i);
      right.set(block.right.subarray(this.at, this.at + n), i);
      i += n;
      this.at += n;
      if (this.at === block.left.length) {
        this.blocks.shift();
        this.at = 0;
        this.port.postMessage('used');
      }
    }
    return true;
  }
}

registerProcessor('appform-music', AppformMusic);
