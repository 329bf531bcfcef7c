// What every browser test file sets up alike: the receiver under test, the
// time bounds, the page server and the port lock for the whole file, and
// for each browser its cases' browser and receiver.
import { dirname, join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

import { servePages } from './pages.mjs';
import { Receiver, lockPort } from './receiver.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
// The real binary ($VINTRALE_BIN, by default build/vintrale).
export const BINARY = resolve(process.env.VINTRALE_BIN || join(HERE, '../../../build/vintrale'));

// Bounds for a case and for a start, which may wait for the port lock
// while another receiver on this machine runs.
export const CASE = { timeout: 60_000 };
export const START = { timeout: 600_000 };

// Serves the file's pages and holds the port lock from before its first
// case to after its last. The pages are usable from within the cases.
export function filePages() {
  let pages;
  let portLock;
  before(async () => {
    pages = await servePages();
    portLock = await lockPort();
  }, START);
  after(async () => {
    await portLock?.release();
    await pages?.close();
  }, CASE);
  return {
    get host() {
      return pages.host;
    },
    add: (path, html) => pages.add(path, html),
  };
}

// For the cases of the enclosing describe: `engine`'s browser, launched
// with what `launchOptions()` gives, and a receiver, both started before
// the first case and ended after the last. withPage runs a case's body in
// a fresh tab, closed afterwards whatever happens.
export function browserAndReceiver(engine, launchOptions = () => ({})) {
  const run = {
    browser: undefined,
    receiver: undefined,
    async withPage(body) {
      const page = await run.browser.newPage();
      try {
        return await body(page);
      } finally {
        await page.close();
      }
    },
  };
  before(async () => {
    run.browser = await engine.launch(launchOptions());
    run.receiver = await Receiver.start(BINARY);
  }, START);
  after(async () => {
    await run.browser?.close();
    await run.receiver?.stop();
  }, CASE);
  return run;
}
