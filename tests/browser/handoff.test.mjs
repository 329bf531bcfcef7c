// Web pages hand links to the receiver through a real browser, in the ways
// pages do it: the probe script, a posted form, an encrypted form, a form
// posted into a hidden frame, and a fetch() that stays on the page.
//
// The pages come from a server of their own on another loopback port; the
// receiver is the real binary ($VINTRALE_BIN, by default build/vintrale),
// and what it prints is compared exactly.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launchBrowser } from './support/browser.mjs';
import { escapeHTML, servePages } from './support/pages.mjs';
import { ORIGIN, Receiver, lockPort } from './support/receiver.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const BINARY = resolve(process.env.VINTRALE_BIN || join(HERE, '../../build/vintrale'));
const ARTIFACTS = join(HERE, 'artifacts');
const ADD = `${ORIGIN}/flash/add`;
const ADD_CRYPTED = `${ORIGIN}/flash/addcrypted2`;

// Bounds for a case and for the start, which may wait for the port lock
// while another receiver on this machine runs.
const CASE = { timeout: 60_000 };
const START = { timeout: 600_000 };

let browser;
let pages;
let portLock;
let receiver;

before(async () => {
  pages = await servePages();
  browser = await launchBrowser();
  portLock = await lockPort();
  receiver = await Receiver.start(BINARY);
}, START);

after(async () => {
  await browser?.close();
  await receiver?.stop();
  await portLock?.release();
  await pages?.close();
}, CASE);

// A fresh tab for each case, closed afterwards whatever happens.
async function withPage(body) {
  const page = await browser.context.newPage();
  try {
    return await body(page);
  } finally {
    await page.close();
  }
}

// Clicks `button` on the page and waits until the answer from `action` is
// shown in `frame` (the page itself unless given); returns the answer and
// the request that the browser sent.
async function submit(page, button, action, frame = page) {
  const [request, response] = await Promise.all([
    page.waitForRequest(action),
    page.waitForResponse(action),
    frame.waitForURL(action),
    page.click(button),
  ]);
  return { request, response, shown: await frame.textContent('body') };
}

// The output of one batch: each link on its own line, then an empty line.
function batch(links) {
  return links.map((link) => `${link}\n`).join('') + '\n';
}

// --- the probe ---------------------------------------------------------

const PROBE_PAGE = `<!doctype html>
<meta charset="utf-8"><title>probe</title>
<script src="${ORIGIN}/jdcheck.js"></script>
<script>
  window.probe = {
    declared: typeof jdownloader !== 'undefined' && jdownloader === true,
    version: typeof version === 'string' ? version : null,
  };
</script>`;

async function probe() {
  const url = pages.add('/probe', PROBE_PAGE);
  return withPage(async (page) => {
    await page.goto(url);
    return page.evaluate(() => window.probe);
  });
}

test('a page that loads the probe script finds the receiver declared', CASE, async () => {
  assert.deepEqual(await probe(), { declared: true, version: '17461' });
  assert.equal(await receiver.printedSoFar(), '');
});

// --- plain hand-off by a form --------------------------------------------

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

function formPage(title, lines, { action = ADD, target = '' } = {}) {
  return `<!doctype html>
<meta charset="utf-8"><title>${title}</title>
<form method="post" action="${action}"${target ? ` target="${target}"` : ''}>
<textarea name="urls" rows="12" cols="60">
${escapeHTML(lines.join('\n'))}</textarea>
<button type="submit" id="send">Send to downloader</button>
</form>`;
}

test('a form posts pasted links and the browser shows OK', CASE, async () => {
  const url = pages.add('/plain', formPage('plain', PASTED.map(([line]) => line)));
  const kept = PASTED.map(([, link]) => link).filter((link) => link !== null);
  await withPage(async (page) => {
    await page.goto(url);
    const { request, response, shown } = await submit(page, '#send', ADD);
    // What the browser sends: url-encoded, the lines joined by CR LF.
    assert.match(request.headers()['content-type'], /^application\/x-www-form-urlencoded/);
    assert.equal(request.postData().split('%0D%0A').length, PASTED.length);
    assert.equal(response.status(), 200);
    assert.equal(shown, 'OK\n');
    await mkdir(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'plain-hand-off.png') });
  });
  assert.equal(await receiver.printedSoFar(), batch(kept));
});

// --- encrypted hand-off --------------------------------------------------

const KEY_DIGITS = '31415926535897932384626433832795';

// The page encrypts its links with Web Crypto: the key's bytes are the 32
// digits read as hexadecimal pairs, used as key and as IV. Web Crypto pads
// with PKCS#7, so the last block ends in 1 to 16 bytes of filler.
function encryptedPage(text) {
  return `<!doctype html>
<meta charset="utf-8"><title>encrypted</title>
<form method="post" action="${ADD_CRYPTED}" id="handoff">
<input type="hidden" name="jk"><input type="hidden" name="crypted">
</form>
<button id="send">Send to downloader</button>
<script>
  const links = ${JSON.stringify(text)};
  const digits = ${JSON.stringify(KEY_DIGITS)};
  document.getElementById('send').onclick = async () => {
    const keyBytes = new Uint8Array(16);
    for (let i = 0; i < 16; ++i) keyBytes[i] = parseInt(digits.substr(2 * i, 2), 16);
    const key = await crypto.subtle.importKey('raw', keyBytes, 'AES-CBC', false, ['encrypt']);
    const sealed = new Uint8Array(await crypto.subtle.encrypt(
        { name: 'AES-CBC', iv: keyBytes }, key, new TextEncoder().encode(links)));
    const form = document.getElementById('handoff');
    form.jk.value = "function f(){ return '" + digits + "'; }";
    form.crypted.value = btoa(String.fromCharCode(...sealed));
    form.submit();
  };
</script>`;
}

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

test('a page encrypts its links with Web Crypto and posts them', CASE, async (t) => {
  assert.notEqual(new TextEncoder().encode(SEALED[0].text).length % 16, 0);
  assert.equal(BLOCK_ALIGNED.length % 16, 0);
  for (const [i, { name, text, kept }] of SEALED.entries()) {
    await t.test(name, async () => {
      const url = pages.add(`/encrypted-${i}`, encryptedPage(text));
      await withPage(async (page) => {
        await page.goto(url);
        const { request, response, shown } = await submit(page, '#send', ADD_CRYPTED);
        const sent = new URLSearchParams(request.postData());
        assert.equal(sent.get('jk'), `function f(){ return '${KEY_DIGITS}'; }`);
        // Both payloads hold plus signs, which only survive escaped.
        assert.match(sent.get('crypted'), /\+/);
        assert.match(request.postData(), /crypted=[^&]*%2B/);
        assert.equal(response.status(), 200);
        assert.equal(shown, 'OK\n');
      });
      assert.equal(await receiver.printedSoFar(), batch(kept));
    });
  }
});

// --- staying on the page: hidden frame and fetch() -------------------------

const QUIET_LINKS = ['https://example.com/quiet/a.zip', 'https://example.com/quiet/b.zip'];
const QUIET_TEXT = `${QUIET_LINKS[0]}\r\nno link\r\n${QUIET_LINKS[1]}\r\n`;

test('a form posted into a hidden frame hands its links over', CASE, async () => {
  const url = pages.add('/frame', `${formPage('frame', QUIET_TEXT.split('\r\n'), { target: 'sink' })}
<iframe name="sink" hidden></iframe>`);
  await withPage(async (page) => {
    await page.goto(url);
    const sink = page.frame({ name: 'sink' });
    const { response, shown } = await submit(page, '#send', ADD, sink);
    assert.equal(response.status(), 200);
    assert.equal(shown, 'OK\n');
    assert.equal(page.url(), url, 'the page itself stays where it was');
  });
  assert.equal(await receiver.printedSoFar(), batch(QUIET_LINKS));
});

test('a no-cors fetch() with a URLSearchParams body hands its links over', CASE, async () => {
  const url = pages.add('/fetch', `<!doctype html>
<meta charset="utf-8"><title>fetch</title>
<button id="send">Send to downloader</button>
<script>
  document.getElementById('send').onclick = () => {
    const body = new URLSearchParams({ urls: ${JSON.stringify(QUIET_TEXT)} });
    window.sent = fetch(${JSON.stringify(ADD)}, { method: 'POST', mode: 'no-cors', body })
        .then((r) => 'answered, ' + r.type, (e) => 'failed: ' + e);
  };
</script>`);
  await withPage(async (page) => {
    await page.goto(url);
    const [request] = await Promise.all([page.waitForRequest(ADD), page.click('#send')]);
    assert.match(request.headers()['content-type'], /^application\/x-www-form-urlencoded/);
    // A no-cors answer reaches the page only as an opaque response.
    assert.equal(await page.evaluate(() => window.sent), 'answered, opaque');
    assert.equal(page.url(), url);
  });
  assert.equal(await receiver.printedSoFar(), batch(QUIET_LINKS));
});

// --- nothing valid -------------------------------------------------------

test('a form without any valid link gets the 400 page and prints nothing', CASE, async () => {
  const url = pages.add('/invalid', formPage('invalid', ['not a link', 'magnet:?xt=urn:x', 'http://ho st/']));
  await withPage(async (page) => {
    await page.goto(url);
    const { response, shown } = await submit(page, '#send', ADD);
    assert.equal(response.status(), 400);
    assert.equal(shown, '400 Bad Request\n');
  });
  assert.equal(await receiver.printedSoFar(), '');
});

// --- stopped -------------------------------------------------------------

test('once the receiver is stopped by SIGINT, the page finds it absent', CASE, async () => {
  assert.deepEqual(await receiver.interrupt(), { code: 0, signal: null });
  assert.deepEqual(await probe(), { declared: false, version: null });
});
