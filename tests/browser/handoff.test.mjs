// Web pages hand links to the receiver through a real browser, in the ways
// pages do it: the probe script, a posted form, an encrypted form, a form
// posted into a hidden frame, and a fetch() that stays on the page.
//
// Every case runs in each browser of support/engines.mjs, from the same
// pages (support/handoffs.mjs). The pages come from a server of their own
// on another loopback port; the receiver is the real binary ($VINTRALE_BIN,
// by default build/vintrale), and what it prints is compared exactly.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { ENGINES } from './support/engines.mjs';
import {
  ADD,
  ADD_CRYPTED,
  KEY_DIGITS,
  PROBE_PAGE,
  SINK,
  batch,
  encryptedPage,
  fetchPage,
  formPage,
  framePage,
  submit,
} from './support/handoffs.mjs';
import { CASE, browserAndReceiver, filePages } from './support/suite.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(HERE, 'artifacts');

// Lines as a user pastes them into the text area, and what is kept of each.
const PASTED = [
  ['https://example.com/files/part1.zip', 'https://example.com/files/part1.zip'],
  ['not a link', null],
  ['HTTP://EXAMPLE.COM/Part2.ZIP', 'HTTP://EXAMPLE.COM/Part2.ZIP'],
  ['magnet:?xt=urn:btih:0123456789abcdef', null],
  ['http://ho st/file', null],
  ['https://example.com/get?id=1&name=a+b;c=d', 'https://example.com/get?id=1&name=a+b;c=d'],
  ['   https://example.com/padded.bin   ', 'https://example.com/padded.bin'],
  ['https://example.com/dateien/über größe.rar', 'https://example.com/dateien/über größe.rar'],
  ['//example.com/no-scheme', null],
  ['https://example.com/files/part1.zip', 'https://example.com/files/part1.zip'],
];

const SEALED_LINKS = ['https://example.com/sealed/one.zip', 'https://example.com/sealed/two.zip'];
// A link that fills whole blocks, so that the filler is a block of its own.
const BLOCK_ALIGNED = 'https://example.com/sealed/' + 'b'.repeat(33) + '.zip';

const SEALED = [
  {
    name: 'links and a non-link, filler after the last link',
    text: `${SEALED_LINKS[0]}\r\nnot a link\n${SEALED_LINKS[1]}`,
    kept: SEALED_LINKS,
  },
  { name: 'one link filling whole blocks', text: BLOCK_ALIGNED, kept: [BLOCK_ALIGNED] },
];

const QUIET_LINKS = ['https://example.com/quiet/a.zip', 'https://example.com/quiet/b.zip'];
const QUIET_TEXT = `${QUIET_LINKS[0]}\r\nno link\r\n${QUIET_LINKS[1]}\r\n`;

const pages = filePages();

for (const engine of ENGINES) {
  describe(engine.name, () => {
    const run = browserAndReceiver(engine);
    const { withPage } = run;

    async function probe() {
      const url = pages.add('/probe', PROBE_PAGE);
      return withPage(async (page) => {
        await page.goto(url);
        return page.evaluate(() => window.probe);
      });
    }

    // --- the browser as people have it -------------------------------------

    test('the page meets the browser as shipped: a pop-up without a click is blocked', CASE, async () => {
      const url = pages.add('/popup', `<!doctype html>
<meta charset="utf-8"><title>popup</title>
<script>window.popup = window.open('about:blank', '_blank') === null ? 'blocked' : 'opened';</script>`);
      await withPage(async (page) => {
        await page.goto(url);
        assert.equal(await page.evaluate(() => window.popup), 'blocked');
      });
    });

    // --- the probe ---------------------------------------------------------

    test('a page that loads the probe script finds the receiver declared', CASE, async () => {
      assert.deepEqual(await probe(), { declared: true, version: '17461' });
      assert.equal(await run.receiver.printedSoFar(), '');
    });

    // --- plain hand-off by a form --------------------------------------------

    test('a form posts pasted links and the browser shows OK', CASE, async () => {
      const url = pages.add('/plain', formPage('plain', PASTED.map(([line]) => line)));
      const kept = PASTED.map(([, link]) => link).filter((link) => link !== null);
      await withPage(async (page) => {
        await page.goto(url);
        const { contentType, body, status, shown } = await submit(page, '#send', ADD);
        // What the browser sends: url-encoded, the lines joined by CR LF.
        assert.match(contentType, /^application\/x-www-form-urlencoded/);
        assert.equal(body.split('%0D%0A').length, PASTED.length);
        assert.equal(status, 200);
        assert.equal(shown, 'OK\n');
        await mkdir(ARTIFACTS, { recursive: true });
        await page.screenshot(join(ARTIFACTS, `plain-hand-off-${engine.id}.png`));
      });
      assert.equal(await run.receiver.printedSoFar(), batch(kept));
    });

    // --- encrypted hand-off --------------------------------------------------

    test('a page encrypts its links with Web Crypto and posts them', CASE, async (t) => {
      assert.notEqual(new TextEncoder().encode(SEALED[0].text).length % 16, 0);
      assert.equal(BLOCK_ALIGNED.length % 16, 0);
      for (const [i, { name, text, kept }] of SEALED.entries()) {
        await t.test(name, async () => {
          const url = pages.add(`/encrypted-${i}`, encryptedPage(text));
          await withPage(async (page) => {
            await page.goto(url);
            const { body, status, shown } = await submit(page, '#send', ADD_CRYPTED);
            const sent = new URLSearchParams(body);
            assert.equal(sent.get('jk'), `function f(){ return '${KEY_DIGITS}'; }`);
            // Both payloads hold plus signs, which only survive escaped.
            assert.match(sent.get('crypted'), /\+/);
            assert.match(body, /crypted=[^&]*%2B/);
            assert.equal(status, 200);
            assert.equal(shown, 'OK\n');
          });
          assert.equal(await run.receiver.printedSoFar(), batch(kept));
        });
      }
    });

    // --- staying on the page: hidden frame and fetch() -------------------------

    test('a form posted into a hidden frame hands its links over', CASE, async () => {
      const url = pages.add('/frame', framePage(QUIET_TEXT.split('\r\n')));
      await withPage(async (page) => {
        await page.goto(url);
        const { status, shown } = await submit(page, '#send', ADD, SINK);
        assert.equal(status, 200);
        assert.equal(shown, 'OK\n');
        assert.equal(page.url(), url, 'the page itself stays where it was');
      });
      assert.equal(await run.receiver.printedSoFar(), batch(QUIET_LINKS));
    });

    test('a no-cors fetch() with a URLSearchParams body hands its links over', CASE, async () => {
      const url = pages.add('/fetch', fetchPage(QUIET_TEXT));
      await withPage(async (page) => {
        await page.goto(url);
        const [{ contentType, status }] = await Promise.all([page.exchange(ADD), page.click('#send')]);
        assert.match(contentType, /^application\/x-www-form-urlencoded/);
        // The browser saw the answer; the page gets it only as an opaque
        // response.
        assert.equal(status, 200);
        assert.equal(await page.evaluate(() => window.sent), 'answered, opaque');
        assert.equal(page.url(), url);
      });
      assert.equal(await run.receiver.printedSoFar(), batch(QUIET_LINKS));
    });

    // --- nothing valid -------------------------------------------------------

    test('a form without any valid link gets the 400 page and prints nothing', CASE, async () => {
      const url = pages.add('/invalid', formPage('invalid', ['not a link', 'magnet:?xt=urn:x', 'http://ho st/']));
      await withPage(async (page) => {
        await page.goto(url);
        const { status, shown } = await submit(page, '#send', ADD);
        assert.equal(status, 400);
        assert.equal(shown, '400 Bad Request\n');
      });
      assert.equal(await run.receiver.printedSoFar(), '');
    });

    // --- stopped -------------------------------------------------------------

    test('once the receiver is stopped by SIGINT, the page finds it absent', CASE, async () => {
      assert.deepEqual(await run.receiver.interrupt(), { code: 0, signal: null });
      assert.deepEqual(await probe(), { declared: false, version: null });
    });
  });
}
