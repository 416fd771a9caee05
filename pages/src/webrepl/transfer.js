// Storing texts on the board and reading small files from it: one transfer
// at a time, in call order, each ending in exactly one report. A store asked
// for by the host's Download or upgrade is reported by page message; one with
// a `done` callback (and every read) reports there instead. How one store
// goes is in store.js.

import { NameError, TransferError } from './fileproto.js';
import { LinkDropped } from './link.js';
import { storeFile, readFiles } from './store.js';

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
    // Jobs queued behind a store whose link the board dropped: they were meant for that link and
    // fail with it, also when the page logs in again.
    this.orphans = new Set();
  }

  linkClosed() {
    return new Promise((resolve) => {
      if (this.link.state === 'closed') {
        resolve();
        return;
      }
      const off = this.link.onClosed(() => {
        off();
        resolve();
      });
    });
  }

  // done({ ok, error }) gets the outcome instead of the page message.
  enqueue(name, data, done = null) {
    this.add({ name: String(name), data, done });
  }

  // done({ ok: true, files }) with each name to its bytes or null (no such
  // file), or done({ ok: false, error }).
  enqueueRead(names, done) {
    const list = names.map(String);
    this.add({ name: list.join('、'), read: list, done });
  }

  add(job) {
    this.jobs.push(job);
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
    let reason = '';
    let files = null;
    let closing = null;
    const what = job.read ? '读取' : '下载';
    const progress = (phase, f) => {
      this.phase = phase;
      this.fraction = f;
      this.onChange();
    };
    try {
      if (this.orphans.delete(job)) throw new LinkDropped('连接已断开');
      if (job.read) files = await readFiles(this.link, job.read, { progress });
      else await storeFile(this.link, job, { progress });
      ok = true;
    } catch (err) {
      this.failed += 1;
      const known = err instanceof NameError || err instanceof TransferError || err instanceof LinkDropped;
      reason = known ? err.message : `内部错误：${err && err.message}`;
      try {
        this.log(`${what} ${job.name} 失败：${reason}`, true);
        if (err instanceof LinkDropped && this.link.reconnecting) {
          // The page is logging in again over a link the board dropped. Should that fail, the
          // link's own report comes first, so the host says both in one box.
          closing = this.link.reconnectSettled();
          this.orphans = new Set(this.jobs);
        } else if (!known || err.desync) {
          closing = this.linkClosed();
          this.link.close(`文件传输出错（${reason}），已断开以复位设备`);
        }
      } catch (e) {
        // the report below must go out whatever happens here
      }
    }
    if (ok) {
      this.done += 1;
      try {
        this.log(job.read ? `读取 ${job.name} 成功` : `下载 ${job.name} 成功（${job.data.length} 字节）`);
      } catch (e) {
        // as above
      }
    }
    // A store that takes the link down with it is reported after the link's own report, as one
    // whose link broke off is, so the host can say both in one box.
    if (closing) await closing;
    if (job.done) {
      try {
        job.done(!ok ? { ok, error: reason } : job.read ? { ok, files } : { ok });
      } catch (e) {
        // the next job must run whatever happens here
      }
    } else {
      this.report(ok ? '下载成功' : '下载失败');
    }
    this.next();
  }
}
