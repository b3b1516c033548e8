// The level meter's bars: one every 50 ms, each carrying the loudest level of its interval, a peak
// fading to nothing within four steps.

export const barStepMs = 50;
const floorDb = -54;

export function levelToBar(level: number): number {
  if (!(level > 0)) return 0;
  const db = 20 * Math.log10(Math.min(level, 1));
  return Math.min(1, Math.max(0, (db - floorDb) / -floorDb));
}

export class LevelBarHistory {
  bars: number[];
  pending = 0;
  private capacity: number;

  constructor(capacity: number) {
    this.capacity = Math.max(1, capacity);
    this.bars = new Array<number>(this.capacity).fill(0);
  }

  // A longer list keeps its newest bars; a shorter one is padded with silence at the old end.
  resize(capacity: number) {
    const n = Math.max(1, capacity);
    this.capacity = n;
    if (this.bars.length > n) this.bars = this.bars.slice(this.bars.length - n);
    else if (this.bars.length < n) this.bars = [...new Array<number>(n - this.bars.length).fill(0), ...this.bars];
  }

  record(level: number) {
    this.pending = Math.max(this.pending, levelToBar(level));
  }

  push() {
    const newest = this.bars[this.bars.length - 1] ?? 0;
    const value = Math.max(this.pending, 0.35 * newest);
    this.bars.push(value < 0.02 ? 0 : value);
    if (this.bars.length > this.capacity) this.bars.shift();
    this.pending = 0;
  }

  get silent(): boolean {
    return this.pending === 0 && this.bars.every((bar) => bar === 0);
  }
}

export function barHeight(value: number, height: number): number {
  const raw = 2 + value * (height - 2);
  return Math.max(2, Math.round(raw / 2) * 2);
}
