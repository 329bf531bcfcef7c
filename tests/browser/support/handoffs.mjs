// The pages that hand links to the receiver, one for each way pages do it,
// shared by every browser and by the loopback and the public-site cases.
import { escapeHTML } from './pages.mjs';
import { ORIGIN } from './receiver.mjs';

export const ADD = `${ORIGIN}/flash/add`;
export const ADD_CRYPTED = `${ORIGIN}/flash/addcrypted2`;
export const PROBE = `${ORIGIN}/jdcheck.js`;

// The probe as pages load it: a script in the page's head; the page reads
// what it declared once it has run.
export const PROBE_PAGE = `<!doctype html>
<meta charset="utf-8"><title>probe</title>
<script src="${PROBE}"></script>
<script>
  window.probe = {
    declared: typeof jdownloader !== 'undefined' && jdownloader === true,
    version: typeof version === 'string' ? version : null,
  };
</script>`;

// The same probe added by a script, so that the page goes on loading
// whatever becomes of it: window.probed settles as 'loaded' with what the
// script declared, or 'refused' once the browser gives up on it.
export const PROBE_LATER_PAGE = `<!doctype html>
<meta charset="utf-8"><title>probe</title>
<script>
  window.probed = new Promise((resolve) => {
    const script = document.createElement('script');
    script.src = ${JSON.stringify(PROBE)};
    script.onload = () => resolve('loaded, declared ' + (typeof jdownloader !== 'undefined' && jdownloader === true));
    script.onerror = () => resolve('refused');
    document.head.append(script);
  });
</script>`;

// A form with a text area of links, posted to `action`, into the frame
// named `target` if given; the button is #send.
export function formPage(title, lines, { action = ADD, target = '' } = {}) {
  return `<!doctype html>
<meta charset="utf-8"><title>${title}</title>
<form method="post" action="${action}"${target ? ` target="${target}"` : ''}>
<textarea name="urls" rows="12" cols="60">
${escapeHTML(lines.join('\n'))}</textarea>
<button type="submit" id="send">Send to downloader</button>
</form>`;
}

export const SINK = 'iframe[name="sink"]';

// The form posted into a hidden frame, so that the page stays where it is.
export function framePage(lines) {
  return `${formPage('frame', lines, { target: 'sink' })}
<iframe name="sink" hidden></iframe>`;
}

// A background fetch() with a URLSearchParams body, which the browser
// sends url-encoded. window.sent settles as 'answered, <type>' or
// 'failed: <error>'.
export function fetchPage(text) {
  return `<!doctype html>
<meta charset="utf-8"><title>fetch</title>
<button id="send">Send to downloader</button>
<script>
  document.getElementById('send').onclick = () => {
    const body = new URLSearchParams({ urls: ${JSON.stringify(text)} });
    window.sent = fetch(${JSON.stringify(ADD)}, { method: 'POST', mode: 'no-cors', body })
        .then((r) => 'answered, ' + r.type, (e) => 'failed: ' + e);
  };
</script>`;
}

export const KEY_DIGITS = '31415926535897932384626433832795';

// The page encrypts its links with Web Crypto: the key's bytes are the 32
// digits read as hexadecimal pairs, used as key and as IV. Web Crypto pads
// with PKCS#7, so the last block ends in 1 to 16 bytes of filler.
export function encryptedPage(text) {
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

// Clicks `button` on the page and waits until the answer from `action` is
// shown in the frame of `frameSelector` (the page itself unless given);
// returns what the browser sent, the status and what the page shows.
export async function submit(page, button, action, frameSelector) {
  const [exchange] = await Promise.all([
    page.exchange(action),
    page.waitForURL(action, frameSelector),
    page.click(button),
  ]);
  return { ...exchange, shown: await page.text(frameSelector) };
}

// The output of one batch: each link on its own line, then an empty line.
export function batch(links) {
  return links.map((link) => `${link}\n`).join('') + '\n';
}
