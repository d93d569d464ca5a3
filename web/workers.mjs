// The converter's workers (worker.mjs), from the page's side: each loaded from the one compiled
// module, a spare one kept ready so that a job starts at once, each job in a worker of its own
// that goes when the job is done, and with it its memory.
import { jobs, DONE_BY, reports } from './messages.mjs';

let wasmModule = null; // compiled once, instantiated by every worker
let spare = null;      // a worker loaded in advance

function startWorker() {
  const worker = new Worker(new URL('worker.mjs', import.meta.url), { type: 'module' });
  const ready = new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => (data.type === DONE_BY.READY ? resolve(worker) : reject(new Error(data.reason)));
    worker.onerror = (event) => reject(new Error(event.message || 'the converter\'s worker did not start'));
  });
  worker.postMessage(jobs.load(wasmModule));
  return ready;
}

// The workers load wasm (a WebAssembly.Module); resolves once the first is ready.
export function startWorkers(wasm) {
  wasmModule = wasm;
  spare = startWorker();
  return spare;
}

// A loaded worker for a job (the spare one, another made ready behind it); the caller
// terminates it after the job.
export async function takeWorker() {
  const taken = spare ?? startWorker();
  spare = startWorker();
  spare.catch(() => {});
  const worker = await taken;
  worker.onerror = null;
  return worker;
}

// Runs a one-off job (one of messages.mjs' jobs) in a worker of its own: onReport(data) gets
// each report and returns true when the job is done. Resolves once it is.
export async function runJob(job, onReport) {
  const worker = await takeWorker();
  return new Promise((resolve) => {
    const finish = () => {
      worker.terminate();
      resolve();
    };
    worker.onmessage = ({ data }) => {
      if (onReport(data)) finish();
    };
    worker.onerror = (event) => {
      onReport(reports.failed(event.message || 'the converter stopped'));
      finish();
    };
    worker.postMessage(job);
  });
}
