// The real receiver binary, run on its fixed port for one test file.
//
// Every receiver on this machine shares port 9666, so whoever starts one
// first takes an exclusive lock on /tmp/vintrale-9666.lock and holds it
// while the receiver may run. Everything the receiver prints is recorded;
// printedSoFar() tells what the requests answered until now printed.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import http from 'node:http';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

export const PORT = 9666;
export const ORIGIN = `http://127.0.0.1:${PORT}`;
const LOCK_FILE = '/tmp/vintrale-9666.lock';

// Holds the port lock until release() (or until this process dies): flock(1)
// keeps the lock while its child lives, and the child, cat, lives until its
// standard input, a pipe from this process, is closed.
export async function lockPort() {
  const holder = spawn('flock', ['-x', LOCK_FILE, 'sh', '-c', 'echo locked; exec cat >/dev/null'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const failed = Promise.race([
    once(holder, 'error').then(([error]) => Promise.reject(error)),
    once(holder, 'exit').then(([code]) => Promise.reject(new Error(`flock ended with ${code}`))),
  ]);
  failed.catch(() => {});  // only of interest until the lock is held
  const locked = once(holder.stdout, 'data');
  const busy = setTimeout(() => console.error(`waiting for ${LOCK_FILE}: another receiver runs`), 1000);
  try {
    await Promise.race([locked, failed]);
  } finally {
    clearTimeout(busy);
  }
  return {
    async release() {
      if (holder.exitCode === null && holder.signalCode === null) {
        const ended = once(holder, 'exit');
        holder.stdin.end();
        await ended;
      }
    },
  };
}

function canConnect() {
  return new Promise((resolve) => {
    const socket = net.connect(PORT, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

async function waitFor(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

// One plain hand-off from outside the browser, answered before it returns.
function postLinks(text) {
  return new Promise((resolve, reject) => {
    const body = new URLSearchParams({ urls: text }).toString();
    const request = http.request(`${ORIGIN}/flash/add`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    });
    request.once('response', (response) => {
      response.resume();
      response.once('end', () => resolve(response.statusCode));
    });
    request.once('error', reject);
    request.setTimeout(5000, () => request.destroy(new Error('no answer to a hand-off within 5 s')));
    request.end(body);
  });
}

export class Receiver {
  #child;
  #output = Buffer.alloc(0);
  #changed = new EventTarget();
  #markers = 0;
  #exit;
  #onProcessExit;

  // Starts `binary` (the port lock must be held) and returns once it
  // accepts connections on the port.
  static async start(binary) {
    // A receiver that just stopped may still hold the port a moment.
    await waitFor(async () => !(await canConnect()), 5000, `port ${PORT} to be free`);
    const receiver = new Receiver(binary);
    await receiver.#waitListening();
    return receiver;
  }

  constructor(binary) {
    // setpriv execs the receiver in its own place, so the child's pid is
    // the receiver's, and makes the kernel interrupt it should this
    // process die without stopping it.
    this.#child = spawn('setpriv', ['--pdeathsig', 'INT', '--', binary], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    this.#exit = once(this.#child, 'exit').then(([code, signal]) => ({ code, signal }));
    this.#exit.catch(() => {});
    this.#child.stdout.on('data', (chunk) => {
      this.#output = Buffer.concat([this.#output, chunk]);
      this.#changed.dispatchEvent(new Event('output'));
    });
    // And if this process ends on its own without stopping it.
    this.#onProcessExit = () => {
      if (this.running) this.#child.kill('SIGKILL');
    };
    process.once('exit', this.#onProcessExit);
  }

  get running() {
    return this.#child.exitCode === null && this.#child.signalCode === null;
  }

  async #waitListening() {
    const spawned = once(this.#child, 'spawn');
    const failed = Promise.race([once(this.#child, 'error'), this.#exit]).then((why) => {
      throw new Error(`receiver did not start: ${JSON.stringify(why)}; printed ${this.#output}`);
    });
    failed.catch(() => {});
    await Promise.race([spawned, failed]);
    await Promise.race([waitFor(canConnect, 20000, 'the receiver to listen'), failed]);
    if (this.#output.length > 0) throw new Error(`receiver printed on start: ${this.#output}`);
  }

  // True once `predicate` holds for the output, false after `timeoutMs`.
  async #waitOutput(predicate, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (!predicate(this.#output)) {
      const left = deadline - Date.now();
      if (left <= 0) return false;
      await Promise.race([once(this.#changed, 'output'), sleep(left, null, { ref: false })]);
    }
    return true;
  }

  // What the receiver printed for every request answered before this call,
  // as UTF-8 text, taken off the record. A marker link is handed off behind those
  // requests; its line comes after all of their output, so everything in
  // front of it is theirs.
  async printedSoFar() {
    const line = Buffer.from(`http://marker.invalid/${++this.#markers}\n`);
    const status = await postLinks(line.toString().trim());
    if (status !== 200) throw new Error(`marker hand-off answered ${status}`);
    if (!(await this.#waitOutput((out) => out.includes(line), 5000))) {
      throw new Error(`marker ${line} never printed; printed: ${JSON.stringify(String(this.#output))}`);
    }
    const at = this.#output.indexOf(line);
    const before = this.#output.subarray(0, at);
    // The marker's own empty line may trail by a moment. A receiver that
    // leaves it out fails the cases' own comparisons, not this.
    const next = at + line.length;
    await this.#waitOutput((out) => out.length > next, 2000);
    const end = this.#output[next] === 0x0a ? next + 1 : next;
    this.#output = this.#output.subarray(end);
    return before.toString('utf8');
  }

  // Sends SIGINT to the receiver itself and returns how it ended.
  async interrupt(timeoutMs = 5000) {
    this.#child.kill('SIGINT');
    const ended = await Promise.race([this.#exit, sleep(timeoutMs, null, { ref: false }).then(() => null)]);
    if (ended === null) throw new Error(`receiver still running ${timeoutMs} ms after SIGINT`);
    return ended;
  }

  // Ends it however it can: SIGINT, then SIGKILL.
  async stop() {
    if (this.running) {
      this.#child.kill('SIGINT');
      const ended = await Promise.race([this.#exit, sleep(5000).then(() => null)]);
      if (ended === null) {
        this.#child.kill('SIGKILL');
        await this.#exit;
      }
    }
    process.removeListener('exit', this.#onProcessExit);
  }
}
