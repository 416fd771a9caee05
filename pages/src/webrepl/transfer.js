// Storing texts on the board: one transfer at a time, in call order, each
// ending in exactly one report. How one store goes is in store.js.

import { NameError, TransferError } from './fileproto.js';
import { LinkDropped } from './link.js';
import { storeFile } from './store.js';

// Call order in, one report per call out.
export class TransferQueue {
  constructor(link, { report, onChange = () => {}, log = () => {} }) {
    this.link = link;
    this.report = report;
    this.onChange = onChange;
    this.log = log;
    this.jobs = [];
    this.current = null;
    this.phase = '';
    this.fraction = 0;
    this.done = 0;
    this.failed = 0;
  }

  enqueue(name, data) {
    this.jobs.push({ name: String(name), data });
    this.onChange();
    if (!this.current) this.next();
  }

  get queued() {
    return this.jobs.length;
  }

  async next() {
    const job = this.jobs.shift();
    if (!job) {
      this.current = null;
      this.onChange();
      return;
    }
    this.current = job;
    this.phase = '准备';
    this.fraction = 0;
    this.onChange();
    let ok = false;
    try {
      await storeFile(this.link, job, {
        progress: (phase, f) => {
          this.phase = phase;
          this.fraction = f;
          this.onChange();
        },
      });
      ok = true;
    } catch (err) {
      this.failed += 1;
      const known = err instanceof NameError || err instanceof TransferError || err instanceof LinkDropped;
      const reason = known ? err.message : `内部错误：${err && err.message}`;
      try {
        this.log(`下载 ${job.name} 失败：${reason}`, true);
        if (!known || err.desync) this.link.close(`文件传输出错（${reason}），已断开以复位设备`);
      } catch (e) {
        // the report below must go out whatever happens here
      }
    }
    if (ok) {
      this.done += 1;
      try {
        this.log(`下载 ${job.name} 成功（${job.data.length} 字节）`);
      } catch (e) {
        // as above
      }
    }
    this.report(ok ? '下载成功' : '下载失败');
    this.next();
  }
}
