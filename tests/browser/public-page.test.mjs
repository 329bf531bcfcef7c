// The same hand-offs from a page that the browser counts as a public web
// site, as most pages that offer links are. Browsers gate such a page's
// requests to the person's own machine behind a permission: until it is
// given, the probe script, a form posted into a hidden frame and a
// background fetch() do not reach the receiver, while a form posted by the
// page itself, which opens the answer as a new page, does. Once the
// permission is given, every hand-off works.
//
// The pages come from loopback as in handoff.test.mjs; each browser's own
// testing switch makes it count their host and port as public. The gate
// itself stays on. A held request waits for a prompt that nobody answers,
// so the cases wait for it a short, bounded time.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { ENGINES } from './support/engines.mjs';
import {
  ADD,
  ADD_CRYPTED,
  PROBE_LATER_PAGE,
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

// How long a request may stay unanswered before it counts as held.
const HELD_MS = 2000;

// What each browser was seen to do without the permission: Chromium run
// headless refuses at once (it has no one to ask), Firefox holds the
// request while its prompt waits for an answer.
const WITHOUT_PERMISSION = {
  chromium: { probe: 'refused', fetch: /^failed: TypeError/ },
  firefox: { probe: 'held', fetch: /^held$/ },
};

const ALLOW_PAGE = '<!doctype html>\n<meta charset="utf-8"><title>allow</title>';

const LINKS = ['https://example.com/public/a.zip', 'https://example.com/public/b.zip'];
const TEXT = `${LINKS[0]}\r\nno link\r\n${LINKS[1]}\r\n`;

// `promise`'s value, or `unsettled` if it has not settled within HELD_MS.
function settledOr(unsettled, promise) {
  promise.catch(() => {});
  return Promise.race([promise, sleep(HELD_MS, unsettled, { ref: false })]);
}

const pages = filePages();

for (const engine of ENGINES) {
  describe(`${engine.name}, a page on a public web site`, () => {
    const expected = WITHOUT_PERMISSION[engine.id];
    const run = browserAndReceiver(engine, () => ({ publicHost: pages.host }));
    const { withPage } = run;

    describe('without the permission', () => {
      test('the probe script does not reach the receiver', CASE, async (t) => {
        const outcome = await withPage(async (page) => {
          // A held script holds the page's load event too.
          await page.goto(pages.add('/public/probe-later', PROBE_LATER_PAGE), { until: 'domcontentloaded' });
          return settledOr('held', page.evaluate(() => window.probed));
        });
        t.diagnostic(`${engine.name}: probe ${outcome}`);
        assert.equal(outcome, expected.probe);
      });

      test('a form posted into a hidden frame does not reach the receiver', CASE, async (t) => {
        const outcome = await withPage(async (page) => {
          await page.goto(pages.add('/public/frame', framePage(TEXT.split('\r\n'))));
          const answered = page.exchange(ADD).then(({ status }) => `answered ${status}`);
          await page.click('#send');
          return settledOr('no answer', answered);
        });
        t.diagnostic(`${engine.name}: hidden-frame post, ${outcome} within ${HELD_MS} ms`);
        assert.equal(outcome, 'no answer');
        assert.equal(await run.receiver.printedSoFar(), '');
      });

      test('a background fetch() does not reach the receiver', CASE, async (t) => {
        const outcome = await withPage(async (page) => {
          await page.goto(pages.add('/public/fetch', fetchPage(TEXT)));
          await page.click('#send');
          return settledOr('held', page.evaluate(() => window.sent));
        });
        t.diagnostic(`${engine.name}: fetch ${outcome}`);
        assert.match(outcome, expected.fetch);
        assert.equal(await run.receiver.printedSoFar(), '');
      });

      test('a form that the page posts itself is printed and answered OK', CASE, async () => {
        await withPage(async (page) => {
          await page.goto(pages.add('/public/plain', formPage('plain', TEXT.split('\r\n'))));
          const { status, shown } = await submit(page, '#send', ADD);
          assert.equal(status, 200);
          assert.equal(shown, 'OK\n');
        });
        assert.equal(await run.receiver.printedSoFar(), batch(LINKS));
      });
    });

    describe('with the permission granted', () => {
      // Given on a page of the site, as a person gives it; the cases start
      // once that page sees it granted.
      before(() => run.browser.grantLocalNetwork(pages.add('/public/allow', ALLOW_PAGE)), CASE);

      test('the probe script declares the receiver', CASE, async () => {
        const probe = await withPage(async (page) => {
          await page.goto(pages.add('/public/probe', PROBE_PAGE));
          return page.evaluate(() => window.probe);
        });
        assert.deepEqual(probe, { declared: true, version: '17461' });
      });

      // Each of these pages hands over TEXT; `frame` is where the answer
      // shows, when the page shows it.
      const HANDOFFS = [
        { name: 'a form posted into a hidden frame', path: '/public/frame', html: () => framePage(TEXT.split('\r\n')), frame: SINK },
        { name: 'a form that the page posts itself', path: '/public/plain', html: () => formPage('plain', TEXT.split('\r\n')) },
        { name: 'an encrypted form', path: '/public/encrypted', html: () => encryptedPage(TEXT), action: ADD_CRYPTED },
      ];
      for (const { name, path, html, frame, action = ADD } of HANDOFFS) {
        test(`${name} is printed and answered OK`, CASE, async () => {
          await withPage(async (page) => {
            await page.goto(pages.add(path, html()));
            const { status, shown } = await submit(page, '#send', action, frame);
            assert.equal(status, 200);
            assert.equal(shown, 'OK\n');
          });
          assert.equal(await run.receiver.printedSoFar(), batch(LINKS));
        });
      }

      test('a background fetch() is printed and answered', CASE, async () => {
        await withPage(async (page) => {
          await page.goto(pages.add('/public/fetch', fetchPage(TEXT)));
          const [{ status }] = await Promise.all([page.exchange(ADD), page.click('#send')]);
          assert.equal(status, 200);
          assert.equal(await page.evaluate(() => window.sent), 'answered, opaque');
        });
        assert.equal(await run.receiver.printedSoFar(), batch(LINKS));
      });
    });
  });
}
