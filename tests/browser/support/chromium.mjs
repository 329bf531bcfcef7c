// Debian's Chromium driven by Playwright, with a profile of its own that
// is new and empty at the start and removed at the end.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.CHROMIUM_BIN || '/usr/bin/chromium';

// What the browser needs to run here: headless, without its sandbox when
// run as root (the sandbox refuses to start as root otherwise), and with
// nothing of its own reaching out to the network, which this machine's
// closed network would refuse.
function flags({ publicHost }) {
  return [
    '--headless',
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // The browser's own testing switch: pages from this host and port count
    // as a public web site, so the local-network gate applies to them.
    ...(publicHost ? [`--ip-address-space-overrides=${publicHost}=public`] : []),
  ];
}

// The page as the cases drive it; see firefox.mjs for the same in Firefox.
class ChromiumPage {
  #page;

  constructor(page) {
    this.#page = page;
  }

  async #frame(frameSelector) {
    if (!frameSelector) return this.#page.mainFrame();
    const frame = await (await this.#page.waitForSelector(frameSelector, { state: 'attached' })).contentFrame();
    if (!frame) throw new Error(`${frameSelector} holds no frame`);
    return frame;
  }

  // Loads `url` and waits for its load event, or with `until` set to
  // 'domcontentloaded', only until its document is parsed.
  goto(url, { until = 'load' } = {}) {
    return this.#page.goto(url, { waitUntil: until });
  }

  click(selector) {
    return this.#page.click(selector);
  }

  evaluate(fn, arg) {
    return this.#page.evaluate(fn, arg);
  }

  url() {
    return this.#page.url();
  }

  // The next request to `url` that the receiver answers: what the browser
  // sent and the status it got, whether the page may read it or not.
  async exchange(url) {
    const response = await this.#page.waitForResponse(url);
    const request = response.request();
    return { contentType: request.headers()['content-type'], body: request.postData(), status: response.status() };
  }

  // Waits until the page, or the frame in `frameSelector`, has loaded `url`.
  async waitForURL(url, frameSelector) {
    await (await this.#frame(frameSelector)).waitForURL(url);
  }

  async text(frameSelector) {
    return (await this.#frame(frameSelector)).textContent('body');
  }

  screenshot(path) {
    return this.#page.screenshot({ path });
  }

  close() {
    return this.#page.close();
  }
}

export async function launchChromium({ publicHost } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'vintrale-chromium-'));
  let context;
  try {
    // A persistent context is the way to hand Chromium a --user-data-dir.
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: flags({ publicHost }),
      // Playwright turns the pop-up blocker off; pages meet it as shipped.
      ignoreDefaultArgs: ['--disable-popup-blocking'],
      timeout: 60000,
    });
  } catch (error) {
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
  context.setDefaultTimeout(10000);
  return {
    name: 'Chromium',
    async newPage() {
      return new ChromiumPage(await context.newPage());
    },
    // What a person does when they allow the prompt for `origin`.
    grantLocalNetwork(origin) {
      return context.grantPermissions(['local-network-access'], { origin });
    },
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
